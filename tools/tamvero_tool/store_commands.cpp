#include <cstdio>

#include "commands.hpp"

namespace tamvero::tool {

int settings(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

int state(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

int settings_save(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

int state_save(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

}  // namespace tamvero::tool
