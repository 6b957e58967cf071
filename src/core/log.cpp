#include "core/log.hpp"

#include <string>

#include "core/os/system.hpp"

namespace tamvero {

void log_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  os::write_standard_error(text);
}

}  // namespace tamvero
