// The composition root: assembles the shell from the desktop's services and runs it.
#pragma once

namespace tamvero {

// Returns only when the start fails, with the process's failure status; a successful
// start ends the process from the event loop.
int run();

}  // namespace tamvero
