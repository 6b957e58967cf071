// File primitives the stores, the updater and the downloads share, with one implementation per
// system: names from UTF-8 text, files that are created new or not at all, private folders,
// bounded reads, and replacing a file's content in one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::os {

// A path from UTF-8 text and back, with no code page in between: on Windows the text becomes
// UTF-16 (std::filesystem's narrow strings there are in the ANSI code page, which turns
// "İndirilenler" into something else); elsewhere the bytes are taken as they are.
std::filesystem::path path_from_utf8(std::string_view text);
// Fails on Windows for a name that holds UTF-16 no UTF-8 can stand for (a lone surrogate).
Result<std::string> utf8_from_path(const std::filesystem::path& path);

// A file name (UTF-8, one component) as this system's file systems take it. On Windows the
// reserved characters <>:"/\|?* and control characters become "_", a device name (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to LPT9, in any case and with any extension)
// gets a "_" in front, and trailing dots and spaces are dropped, as Windows would drop them
// itself. Linux takes every name but "/" and NUL, which become "_". Empty when nothing is left.
std::string usable_file_name(std::string_view name);

// A file this process created, open for writing; closed when it goes out of scope.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const;
  // Writes all of `bytes` at the file's position; a short or interrupted write is retried.
  Result<void> write_all(std::string_view bytes);
  // Puts what was written on the disk.
  Result<void> flush();
  // Closes now and reports the result, the last chance to see a deferred write error.
  Result<void> close();

  // The system's handle (a descriptor, or a HANDLE on Windows); for the implementation.
  std::intptr_t native() const { return handle_; }
  explicit File(std::intptr_t handle) : handle_(handle) {}

 private:
  std::intptr_t handle_ = -1;
};

// Creates the file, which must not exist in any form: a link of that name, even one that leads
// nowhere, makes it fail as well. `exists` tells that failure from the others.
struct CreateError {
  Error error;
  bool exists = false;
};
File create_new_file(const std::filesystem::path& file, CreateError& failure);

// Makes a new folder under `parent` named `prefix` followed by random characters, which only
// this user may enter. Returns its path.
Result<std::filesystem::path> make_private_directory(const std::filesystem::path& parent, std::string_view prefix);

// Errors of read_regular_file that are not the system's own.
inline constexpr std::string_view NOT_A_REGULAR_FILE = "not a regular file";

// The whole file as bytes. Only a regular file (a link to one is followed) of at most `limit`
// bytes is read, and opening never waits: a FIFO or a device in the file's place is an error at
// once, like a missing file. A larger file gives `too_large` as its error.
Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                      std::string_view too_large);

// Replaces the file's content with bytes: writes a temporary file beside it under a writer's
// lock, flushes it to disk and puts it in the file's place in one step. On any failure the old
// file is untouched. Where the system lets users make symbolic links, a link stays in place
// and its target, which must be a regular file or not exist yet, is replaced instead.
// Temporary files that a killed save left behind are removed.
Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

// The temporary files of replace_file_contents are named ".NAME.ID.N.tmp" beside NAME, the ID
// telling writers apart; shared by the implementations and their tests.
std::string temporary_prefix(const std::filesystem::path& file);
bool is_temporary_of(std::string_view name, std::string_view prefix);
// Calls `visit` with each temporary file of `file` found beside it.
void for_each_temporary_of(const std::filesystem::path& file,
                           const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace tamvero::os
