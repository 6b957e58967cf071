// The application's lifetime as the shell may end it: quitting, and restarting into the
// installed version.
#pragma once

namespace tamvero {

class AppLifetime {
 public:
  virtual ~AppLifetime() = default;
  // Main thread: ends the event loop normally, as the tray's "Çıkış" does; the windows'
  // state is saved and the workers are drained on the way out.
  virtual void quit() = 0;
  // Main thread: ends the event loop normally, then starts this executable again with the
  // same arguments once this instance has let go of its single-instance claim.
  virtual void restart() = 0;
};

}  // namespace tamvero
