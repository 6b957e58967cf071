#include <cstdio>

#include "commands.hpp"

namespace tamvero::tool {

int url_tests(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

int policy(const Args&) {
  std::fputs("not built yet\n", stderr);
  return 2;
}

}  // namespace tamvero::tool
