// Failures the tests inject into the file primitives, where no system offers a portable way to
// make a write fail part-way or a folder refuse new files. Effective in test builds only
// (TAMVERO_TEST_HOOKS); elsewhere `available()` is false and nothing is injected.
#pragma once

#include <cstddef>
#include <optional>

namespace tamvero::os::faults {

bool available();

// The failures a test can ask for, each the system's own error of that kind.
enum class Fault {
  file_too_large,  // EFBIG; ERROR_FILE_TOO_LARGE on Windows
  access_denied,   // EACCES; ERROR_ACCESS_DENIED on Windows
};
// The system's error number for the fault, for comparing with system_error_text.
int system_code(Fault fault);

// The next File::write_all writes at most `bytes` and then fails, as a full disk or a
// file-size limit makes it. One write only.
void fail_next_write_after(std::size_t bytes, Fault fault);

// The next create_new_file, make_private_directory or new name in a held folder (a file made
// or moved in) fails, as in a folder that refuses new files. One call only.
void fail_next_create(Fault fault);

// For the implementations: the injected failure of this call, if any, consumed.
struct WriteFault {
  std::size_t allowed;
  int code;
};
std::optional<WriteFault> take_write_fault();
std::optional<int> take_create_fault();

}  // namespace tamvero::os::faults
