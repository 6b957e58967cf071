// Writing to an open file descriptor in full: write(2) may take fewer bytes than asked or be
// interrupted, and every saved file must hold all of its bytes.
#pragma once

#include <string_view>

#include "core/result.hpp"

namespace tamvero {

// Writes all of `bytes` at the descriptor's position, retrying short and interrupted writes.
// The error is the system's text for the failure.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace tamvero
