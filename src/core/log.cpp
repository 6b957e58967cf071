#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace tamvero {

void log_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;  // a signal arrived before anything was written
    if (n <= 0) return;  // nowhere to log to; the shell carries on
    p += n;
    left -= size_t(n);
  }
}

}  // namespace tamvero
