// Held folders on Windows: the folder's handle is held without FILE_SHARE_DELETE, so while a
// download uses it the folder can be neither renamed nor removed, and its path, taken when it
// was opened, keeps naming it. Files are made with CreateFileW (CREATE_NEW, reparse points not
// followed) and moved in with MoveFileExW without MOVEFILE_REPLACE_EXISTING or
// MOVEFILE_COPY_ALLOWED, so nothing is ever replaced and another volume means a copy.
#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "core/os/fault_injection.hpp"
#include "core/os/folder.hpp"
#include "core/os/system.hpp"
#include "core/os/windows/text.hpp"

namespace tamvero::os {

namespace {

Error os_error(const std::string& what, DWORD code) { return make_error(what + ": " + system_error_text(int(code))); }

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
bool valid(std::intptr_t native) { return native != -1 && native != 0; }

std::string text_of(const std::filesystem::path& path) {
  Result<std::string> text = utf8_from_path(path);
  return text ? *text : std::string();
}

}  // namespace

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (valid(handle_)) CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (valid(handle_)) CloseHandle(handle_of(handle_));
}

bool ReadableFile::is_open() const { return valid(handle_); }

std::uintmax_t ReadableFile::size() const {
  LARGE_INTEGER size{};
  return GetFileSizeEx(handle_of(handle_), &size) ? std::uintmax_t(size.QuadPart) : 0;
}

Result<void> ReadableFile::rewind() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handle_of(handle_), start, nullptr, FILE_BEGIN)) {
    return make_error(system_error_text(int(GetLastError())));
  }
  return {};
}

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t capacity) {
  DWORD read = 0;
  const DWORD wanted = capacity > MAXDWORD ? MAXDWORD : DWORD(capacity);
  if (!ReadFile(handle_of(handle_), buffer, wanted, &read, nullptr)) {
    return make_error(system_error_text(int(GetLastError())));
  }
  return std::size_t(read);
}

Result<std::shared_ptr<HeldFolder>> HeldFolder::open(const std::filesystem::path& folder, bool follow_links) {
  // FILE_FLAG_BACKUP_SEMANTICS opens a folder; no FILE_SHARE_DELETE holds its name in place.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE handle = CreateFileW(windows::win32_path(folder).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_error(text_of(folder), GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool is_folder = GetFileInformationByHandle(handle, &info) &&
                         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                         (follow_links || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
  if (!is_folder) {
    CloseHandle(handle);
    return os_error(text_of(folder), ERROR_DIRECTORY);
  }
  return std::make_shared<HeldFolder>(native_of(handle), folder);
}

HeldFolder::~HeldFolder() {
  if (valid(handle_)) CloseHandle(handle_of(handle_));
}

std::set<std::string> HeldFolder::names() const {
  std::set<std::string> names;
  WIN32_FIND_DATAW entry{};
  HANDLE listing = FindFirstFileExW(windows::win32_path(path_ / L"*").c_str(), FindExInfoBasic, &entry,
                                    FindExSearchNameMatch, nullptr, 0);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::optional<std::string> name = windows::utf8_from_wide(entry.cFileName)) names.insert(*name);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return names;
}

bool HeldFolder::has_entry(std::string_view name) const {
  // The attributes of the name itself; a link that leads nowhere has them too.
  return GetFileAttributesW(windows::win32_path(path_ / path_from_utf8(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

File HeldFolder::create_new_file(std::string_view name, CreateError& failure) const {
  return os::create_new_file(path_ / path_from_utf8(name), failure);
}

Result<ReadableFile> HeldFolder::open_regular_file(std::string_view name) const {
  const std::string text(name);
  // FILE_SHARE_DELETE: the file checked here is then moved while it is open.
  HANDLE handle = CreateFileW(windows::win32_path(path_ / path_from_utf8(name)).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return os_error(text, GetLastError());
  ReadableFile file(native_of(handle));
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return make_error(std::string(NOT_A_REGULAR_FILE));
  }
  return file;
}

MoveOutcome HeldFolder::move_to(std::string_view name, const HeldFolder& target, std::string_view new_name,
                                Error& failure) const {
  // A folder that refuses new names refuses this one too (tests inject it).
  if (std::optional<int> fault = faults::take_create_fault()) {
    failure = os_error(std::string(new_name), DWORD(*fault));
    return MoveOutcome::failed;
  }
  const std::filesystem::path from = path_ / path_from_utf8(name);
  const std::filesystem::path to = target.path_ / path_from_utf8(new_name);
  if (MoveFileExW(windows::win32_path(from).c_str(), windows::win32_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return MoveOutcome::moved;
  }
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return MoveOutcome::exists;
  if (code == ERROR_NOT_SAME_DEVICE) return MoveOutcome::cannot_move;
  failure = os_error(std::string(new_name), code);
  return MoveOutcome::failed;
}

void HeldFolder::remove_file(std::string_view name) const {
  DeleteFileW(windows::win32_path(path_ / path_from_utf8(name)).c_str());
}

Result<void> make_private_folder_in_place(const std::filesystem::path& folder) {
  // Below the user's local application data, which only the user (and the system) may enter;
  // a new folder inherits that. What is refused is a link or a file in the folder's place.
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (!CreateDirectoryW(windows::win32_path(folder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return os_error(text_of(folder), GetLastError());
  }
  const DWORD attributes = GetFileAttributesW(windows::win32_path(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return os_error(text_of(folder), GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return os_error(text_of(folder), ERROR_DIRECTORY);
  }
  return {};
}

}  // namespace tamvero::os
