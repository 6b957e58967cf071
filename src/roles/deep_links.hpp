// The desktop's deep-link service: tells the system that links of the shell's scheme open
// this program, and hands the shell the links it is started with or given while it runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

using DeepLinkHandler = std::function<void(const std::vector<std::string>& links)>;

class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Main thread. Registers every configured scheme for the current user so that opening a
  // link starts the running executable with the link as its one argument; done at every
  // start, whether or not it is registered already.
  virtual Result<void> register_schemes() = 0;
  // Main thread. The service's current link: the one the program was started with, or the
  // last one a second launch handed over; nothing when there is none.
  virtual Result<std::optional<std::vector<std::string>>> current_links() = 0;
  // Main thread. `handler` receives the links of every new-link event from then on.
  virtual void on_new_links(DeepLinkHandler handler) = 0;
};

}  // namespace tamvero
