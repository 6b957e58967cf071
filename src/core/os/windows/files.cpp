// The file primitives on Windows: CreateFileW with CREATE_NEW for new files, LockFileEx as the
// writer's lock, FlushFileBuffers, and MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH for the one-step replace. Names are UTF-16 made from UTF-8.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <atomic>
#include <optional>
#include <utility>

#include "core/os/fault_injection.hpp"
#include "core/os/files.hpp"
#include "core/os/system.hpp"
#include "core/os/windows/text.hpp"

namespace tamvero::os {

namespace {

Error os_error(DWORD code) { return make_error(system_error_text(int(code))); }
Error last_error() { return os_error(GetLastError()); }

HANDLE handle_of(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }
std::intptr_t native_of(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool lock_whole(HANDLE file, DWORD flags) {
  OVERLAPPED from_start{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | flags, 0, MAXDWORD, MAXDWORD, &from_start) != 0;
}

// A writer holds an exclusive lock on its temporary file from creation to the move, and Windows
// releases the locks of a process that ended. So a temporary file whose lock can be taken
// belongs to a save that was killed; it is deleted through the handle that holds the lock, so
// that only that very file goes.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
  for_each_temporary_of(file, [](const std::filesystem::path& path) {
    Handle temporary(CreateFileW(windows::win32_path(path).c_str(), GENERIC_READ | DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!temporary.valid() || GetFileType(temporary.get()) != FILE_TYPE_DISK) return;
    if (!lock_whole(temporary.get(), LOCKFILE_FAIL_IMMEDIATELY)) return;  // a save under way
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    SetFileInformationByHandle(temporary.get(), FileDispositionInfo, &remove, sizeof remove);
  });
}

// Creates a temporary file beside `file`, open for writing with its lock taken. The process id
// keeps processes apart, the counter keeps threads apart, and CREATE_NEW catches a leftover.
// FILE_SHARE_DELETE lets it be moved over the record while it is open and locked.
HANDLE open_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary, DWORD& failure) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        temporary_prefix(file) + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) + ".tmp";
    temporary = file.parent_path() / path_from_utf8(name);
    HANDLE handle = CreateFileW(windows::win32_path(temporary).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      failure = GetLastError();
      if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) continue;
      return INVALID_HANDLE_VALUE;
    }
    if (lock_whole(handle, 0)) return handle;
    failure = GetLastError();
    CloseHandle(handle);
    DeleteFileW(windows::win32_path(temporary).c_str());
  }
  failure = ERROR_FILE_EXISTS;
  return INVALID_HANDLE_VALUE;
}

// Random characters for a new folder's name, from the system's generator.
std::optional<std::string> random_name_part() {
  unsigned char bytes[8];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return std::nullopt;
  }
  static constexpr char DIGITS[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string part;
  for (unsigned char byte : bytes) part += DIGITS[byte % 32];
  return part;
}

}  // namespace

// Text that is not UTF-8 cannot name a file on Windows; its bad bytes become U+FFFD, so the
// name is visibly wrong rather than silently another.
std::filesystem::path path_from_utf8(std::string_view text) {
  if (std::optional<std::wstring> wide = windows::wide_from_utf8(text)) return std::filesystem::path(*wide);
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(std::size_t(std::max(size, 0)), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
  return std::filesystem::path(wide);
}

Result<std::string> utf8_from_path(const std::filesystem::path& path) {
  std::optional<std::string> text = windows::utf8_from_wide(path.native());
  if (!text) return make_error("path contains invalid UTF-16 characters");
  return *text;
}

std::wstring windows::win32_path(const std::filesystem::path& path) {
  // MAX_PATH less the room CreateDirectoryW keeps for an 8.3 name inside the folder.
  constexpr std::size_t PLAIN_LIMIT = MAX_PATH - 12;
  const std::wstring& plain = path.native();
  if (plain.size() < PLAIN_LIMIT || plain.starts_with(LR"(\\?\)")) return plain;
  std::error_code ignored;
  std::filesystem::path full = path.is_absolute() ? path : std::filesystem::absolute(path, ignored);
  if (full.empty()) return plain;
  // The long form is taken literally: no "." or "..", no "/".
  std::wstring normal = full.lexically_normal().make_preferred().native();
  if (normal.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + normal.substr(2);
  return LR"(\\?\)" + normal;
}

namespace {

// Names Windows gives to devices in every folder: "CON" or "con.txt" opens the console, not a
// file. The part before the first dot counts, without its trailing spaces.
bool is_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  base.erase(base.find_last_not_of(' ') + 1);
  for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::string_view DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(std::begin(DEVICES), std::end(DEVICES), base) != std::end(DEVICES)) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

std::string usable_file_name(std::string_view name) {
  std::string usable(name);
  for (char& c : usable) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view(R"(<>:"/\|?*)").find(c) != std::string_view::npos) c = '_';
  }
  // Windows drops trailing dots and spaces from a name it is given, so "rapor.pdf." would be
  // saved as "rapor.pdf" behind the shell's back.
  usable.erase(usable.find_last_not_of(". ") + 1);
  if (is_device_name(usable)) usable.insert(0, "_");
  return usable;
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) CloseHandle(handle_of(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (is_open()) CloseHandle(handle_of(handle_));
}

bool File::is_open() const { return handle_of(handle_) != INVALID_HANDLE_VALUE && handle_ != 0; }

Result<void> File::write_all(std::string_view bytes) {
  if (std::optional<faults::WriteFault> fault = faults::take_write_fault()) {
    if (auto written = write_all(bytes.substr(0, std::min(bytes.size(), fault->allowed))); !written) return written;
    return os_error(DWORD(fault->code));
  }
  while (!bytes.empty()) {
    const DWORD chunk = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr)) return last_error();
    bytes.remove_prefix(written);
  }
  return {};
}

Result<void> File::flush() {
  if (!FlushFileBuffers(handle_of(handle_))) return last_error();
  return {};
}

Result<void> File::close() {
  if (!CloseHandle(handle_of(std::exchange(handle_, -1)))) return last_error();
  return {};
}

File create_new_file(const std::filesystem::path& file, CreateError& failure) {
  if (std::optional<int> fault = faults::take_create_fault()) {
    failure = {os_error(DWORD(*fault)), *fault == ERROR_FILE_EXISTS};
    return File();
  }
  // FILE_FLAG_OPEN_REPARSE_POINT: a link of that name is an existing name, never followed.
  HANDLE handle = CreateFileW(windows::win32_path(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    failure = {os_error(code), code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS};
    return File();
  }
  return File(native_of(handle));
}

// Below the user's local application data, which only the user may enter, a new folder
// inherits that protection.
Result<std::filesystem::path> make_private_directory(const std::filesystem::path& parent, std::string_view prefix) {
  if (std::optional<int> fault = faults::take_create_fault()) return os_error(DWORD(*fault));
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::optional<std::string> random = random_name_part();
    if (!random) return make_error("no random numbers for a folder name");
    const std::filesystem::path folder = parent / path_from_utf8(std::string(prefix) + *random);
    if (CreateDirectoryW(windows::win32_path(folder).c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
  }
  return os_error(ERROR_ALREADY_EXISTS);
}

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                      std::string_view too_large) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened at all; a device or a pipe
  // opens but is not a disk file.
  Handle handle(CreateFileW(windows::win32_path(file).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) return last_error();
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return make_error(std::string(NOT_A_REGULAR_FILE));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return last_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return make_error(std::string(NOT_A_REGULAR_FILE));
  const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return make_error(std::string(too_large));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
    if (got == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + got > limit) return make_error(std::string(too_large));
    bytes.append(buffer, got);
  }
  return bytes;
}

// A symbolic link in the record's place is replaced like a file: on Windows only a privileged
// or developer-mode user can make one, and the shell never does.
Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  // A folder that refuses new files refuses the temporary file (tests inject it).
  if (std::optional<int> fault = faults::take_create_fault()) return os_error(DWORD(*fault));
  remove_abandoned_temporaries(file);
  std::filesystem::path temporary;
  DWORD failure = ERROR_SUCCESS;
  File temp(native_of(open_temporary_beside(file, temporary, failure)));
  if (!temp.is_open()) return os_error(failure);

  Result<void> written = temp.write_all(bytes);
  if (written) written = temp.flush();
  // The lock is held until the move is done, so no cleaner takes the file for abandoned.
  // MOVEFILE_WRITE_THROUGH returns once the move is on the disk; there is no folder to flush.
  if (written && !MoveFileExW(windows::win32_path(temporary).c_str(), windows::win32_path(file).c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = last_error();
  }
  if (Result<void> closed = temp.close(); !closed && written) written = closed;
  if (!written) DeleteFileW(windows::win32_path(temporary).c_str());
  return written;
}

}  // namespace tamvero::os
