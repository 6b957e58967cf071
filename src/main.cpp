// The shell's entry point, in the module the launcher (src/launcher) loads when no shell runs
// yet: everything happens in run.
#include <string>
#include <vector>

#include "run.hpp"

extern "C" __attribute__((visibility("default"))) int tamvero_shell_main(int argc, char** argv) {
  return tamvero::run(std::vector<std::string>(argv, argv + argc));
}
