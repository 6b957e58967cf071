#include "shell/desktop_entry.hpp"

namespace tamvero {

std::string desktop_entry_exec(std::string_view program) {
  std::string exec = "\"";
  for (char c : program) {
    // Inside quotes these four keep their meaning unless escaped; '%' starts a field code
    // anywhere and is doubled to stand for itself.
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec += '\\';
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += "\" %u";
  return exec;
}

}  // namespace tamvero
