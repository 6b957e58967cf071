// A folder held open for the time of a download: the files made in it, and moved into it, land
// in that very folder even if its path is pointed elsewhere meanwhile. One implementation per
// system: POSIX works relative to the folder's descriptor; Windows holds the folder's handle
// without delete sharing, so the folder can be neither renamed nor removed while it is held,
// and names files under the path it had when it was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/os/files.hpp"

namespace tamvero::os {

// A regular file of a held folder, open for reading.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  bool is_open() const;
  std::uintmax_t size() const;
  // Back to the first byte.
  Result<void> rewind();
  // Up to `capacity` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read(char* buffer, std::size_t capacity);

  explicit ReadableFile(std::intptr_t handle) : handle_(handle) {}

 private:
  std::intptr_t handle_ = -1;
};

// What became of moving a file into a folder without replacing anything.
enum class MoveOutcome {
  moved,
  exists,          // the name is taken: nothing moved
  cannot_move,     // the two are on different volumes, or the system cannot move without
                   // replacing there: nothing moved, the file has to be copied
  failed,          // another error: nothing moved
};

class HeldFolder {
 public:
  // Opens the folder. With follow_links false, a link in the folder's own place is refused.
  static Result<std::shared_ptr<HeldFolder>> open(const std::filesystem::path& folder, bool follow_links);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The names in the folder, as UTF-8 (names that are not valid text on the system are left out).
  std::set<std::string> names() const;
  // Whether anything has the name, a link that leads nowhere included.
  bool has_entry(std::string_view name) const;
  // A new regular file of that name, or nothing: a link of that name makes it fail too, with
  // `exists` set as for create_new_file.
  File create_new_file(std::string_view name, CreateError& failure) const;
  // A regular file of the folder, opened without following a link in its place.
  Result<ReadableFile> open_regular_file(std::string_view name) const;
  // Moves `name` of this folder to `new_name` of `target`, never over anything there.
  MoveOutcome move_to(std::string_view name, const HeldFolder& target, std::string_view new_name,
                      Error& failure) const;
  // Removes a file of the folder; a name that is gone already is no error.
  void remove_file(std::string_view name) const;

  explicit HeldFolder(std::intptr_t handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}

 private:
  std::intptr_t handle_;
  std::filesystem::path path_;
};

// Makes the folder where it is missing (its parents as well) and makes sure that only this user
// can enter it: refused when it is a link, or someone else's; its permissions are narrowed
// when others may enter it.
Result<void> make_private_folder_in_place(const std::filesystem::path& folder);

}  // namespace tamvero::os
