// Starting the nsis or msi installer with ShellExecuteExW, so that elevation goes through the
// system's consent prompt. msiexec is named by its full path in the system folder, never found
// by a search that a file placed beside the program could win.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "core/os/system.hpp"
#include "update/installer_launch.hpp"

namespace tamvero::update {

namespace {

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::wstring(buffer, length);
}

Result<void> shell_execute(const std::wstring& program, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return make_error("the installer cannot be started: " + os::system_error_text(int(GetLastError())));
  return {};
}

}  // namespace

Result<void> start_installer(InstallKind kind, const std::filesystem::path& package) {
  switch (kind) {
    case InstallKind::nsis:
      // NSIS's silent switch; the installer itself waits for the shell to end.
      return shell_execute(package.native(), L"/S");
    case InstallKind::msi: {
      const std::wstring folder = system_folder();
      if (folder.empty()) return make_error("the system folder cannot be found");
      return shell_execute(folder + L"\\msiexec.exe", L"/i \"" + package.native() + L"\" /passive /norestart");
    }
    case InstallKind::archive:
    case InstallKind::deb:
    case InstallKind::unknown:
      break;
  }
  return make_error("this kind of installation has no installer to start");
}

}  // namespace tamvero::update
