#include "core/file_io.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tamvero {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::system_category().message(errno));
    }
    bytes.remove_prefix(std::size_t(n));
  }
  return {};
}

}  // namespace tamvero
