// Hands an address to the desktop's default handler (the system browser for web pages).
#pragma once

#include <string_view>

namespace tamvero {

class Opener {
 public:
  virtual ~Opener() = default;
  // Main thread. Returns at once, never waits for the handler to start; failures are dropped.
  virtual void open_url(std::string_view url) = 0;
};

}  // namespace tamvero
