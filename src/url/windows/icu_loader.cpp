// The system's ICU on Windows: icu.dll from the system folder only, so that no icu.dll placed
// beside the program is ever loaded, with its functions under their plain names.
#include <windows.h>

#include "core/os/system.hpp"
#include "url/icu.hpp"

namespace tamvero::url_internal {
namespace {

constexpr char ICU_DLL[] = "icu.dll";

class SystemIcuLoader final : public IcuLoader {
 public:
  // Windows has one ICU, and nothing in the process loads it before the shell.
  std::vector<IcuLibrary> in_process() override { return {}; }

  std::vector<IcuLibrary> installed() override { return {IcuLibrary{0, ICU_DLL, true}}; }

  Result<void*> open(const IcuLibrary&) override {
    HMODULE handle = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (handle == nullptr) return make_error(std::string(ICU_DLL) + ": " + os::system_error_text(int(GetLastError())));
    return reinterpret_cast<void*>(handle);
  }

  void* symbol(void* handle, const std::string& name) override {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name.c_str()));
  }
};

}  // namespace

IcuLoader& system_icu_loader() {
  static SystemIcuLoader loader;
  return loader;
}

}  // namespace tamvero::url_internal
