// tamvero-tool: runs one piece of the shell's pure logic on the command line.
#include <cstdio>
#include <string_view>

#include "commands.hpp"

namespace {

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const tamvero::tool::Args&);
};

constexpr Command COMMANDS[] = {
    {"url-tests", "url-tests FILE", tamvero::tool::url_tests},
    {"policy", "policy  (JSON string literals on standard input, one per line)", tamvero::tool::policy},
    {"settings", "settings FILE", tamvero::tool::settings},
    {"state", "state FILE", tamvero::tool::state},
    {"settings-save", "settings-save DIR [FOLDER]", tamvero::tool::settings_save},
    {"state-save", "state-save DIR LAST [PENDING [NOTES]]", tamvero::tool::state_save},
};

int usage() {
  std::fputs("usage: tamvero-tool COMMAND [ARGS]\n", stderr);
  for (const auto& c : COMMANDS) std::fprintf(stderr, "  %.*s\n", int(c.usage.size()), c.usage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  for (const auto& c : COMMANDS) {
    if (c.name == name) return c.run(tamvero::tool::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "tamvero-tool: unknown command %s\n", argv[1]);
  return usage();
}
