// The system seam on Windows: known folders, GetModuleFileNameW, the environment and the error
// texts in UTF-16 converted to UTF-8, standard error as a console or a redirected handle.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"
#include "core/os/windows/text.hpp"

namespace tamvero::os {

namespace windows {

std::optional<std::wstring> wide_from_utf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), size);
  return wide;
}

std::optional<std::string> utf8_from_wide(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string narrow(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

}  // namespace windows

Result<std::filesystem::path> user_folder(UserFolder folder) {
  const KNOWNFOLDERID& id = folder == UserFolder::config ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    CoTaskMemFree(path);
    return make_error(system_error_text(int(result)));
  }
  std::filesystem::path base(path);
  CoTaskMemFree(path);
  if (!base.is_absolute()) return make_error("the known folder is not an absolute path");
  return base;
}

Result<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return make_error(system_error_text(int(GetLastError())));
    // A name that fills the buffer may have been cut short: grow and ask again.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    if (buffer.size() >= 32768) return make_error("the program's path is too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> environment(std::string_view name) {
  std::optional<std::wstring> wide_name = windows::wide_from_utf8(name);
  if (!wide_name) return std::nullopt;
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(wide_name->c_str(), value.data(), DWORD(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return windows::utf8_from_wide(value);
    }
    value.resize(length);  // the size asked for, with its terminating NUL
  }
}

void write_standard_error(std::string_view bytes) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  // A console shows UTF-16 whatever its code page; a redirected handle gets the UTF-8 bytes.
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    if (std::optional<std::wstring> wide = windows::wide_from_utf8(bytes)) {
      DWORD written = 0;
      WriteConsoleW(error, wide->data(), DWORD(wide->size()), &written, nullptr);
      return;
    }
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(error, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

std::string system_error_text(int code) {
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : std::wstring();
  LocalFree(buffer);
  // The system's texts end with a full stop and a line break; a log line has neither.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.')) {
    text.pop_back();
  }
  std::optional<std::string> utf8 = windows::utf8_from_wide(text);
  if (!utf8 || utf8->empty()) return "system error " + std::to_string(unsigned(code));
  return *utf8;
}

// Background mode lowers the thread's processor, disk and memory priority alike.
void lower_this_threads_priority() { (void)SetThreadPriority(GetCurrentThread(), THREAD_MODE_BACKGROUND_BEGIN); }

std::string_view platform_base_key() { return "windows-x86_64"; }

int faults::system_code(Fault fault) { return fault == Fault::file_too_large ? ERROR_FILE_TOO_LARGE : ERROR_ACCESS_DENIED; }

}  // namespace tamvero::os
