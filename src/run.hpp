// The composition root: assembles the shell from the desktop's services and runs it.
#pragma once

#include <string>
#include <vector>

namespace tamvero {

// `arguments` is the process's command line, program name first. Returns only when the start
// fails, with the process's failure status; a successful start ends the process from the
// event loop.
int run(std::vector<std::string> arguments);

}  // namespace tamvero
