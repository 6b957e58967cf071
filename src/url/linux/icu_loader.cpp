// The system's ICU on Linux: libicuuc.so.N as the dynamic loader finds it, its functions
// resolved with dlsym under their versioned names.
#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <set>
#include <string_view>

#include "url/icu.hpp"

namespace tamvero::url_internal {
namespace {

constexpr std::string_view ICU_COMMON = "libicuuc.so.";

int loaded_library_cb(struct dl_phdr_info* info, size_t, void* data) {
  auto* found = static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') found->emplace_back(info->dlpi_name);
  return 0;
}

std::vector<std::string> loaded_files() {
  std::vector<std::string> files;
  dl_iterate_phdr(loaded_library_cb, &files);
  return files;
}

// The folders the dynamic loader searches for this program (LD_LIBRARY_PATH, run paths and the
// system's default folders), and the folders of the libraries already loaded, which cover the
// ones only the loader's cache knows (/etc/ld.so.conf).
std::vector<std::filesystem::path> search_folders() {
  std::vector<std::filesystem::path> folders;
  if (void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD); self != nullptr) {
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
      std::vector<unsigned char> buffer(size.dls_size);
      auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
      *info = size;
      if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
      }
    }
    dlclose(self);
  }
  for (const auto& file : loaded_files()) {
    const auto folder = std::filesystem::path(file).parent_path();
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

class SystemIcuLoader final : public IcuLoader {
 public:
  std::vector<IcuLibrary> in_process() override {
    std::vector<IcuLibrary> found;
    for (const auto& file : loaded_files()) {
      if (const int version = icu_major_version(file); version > 0) found.push_back({version, file});
    }
    return found;
  }

  std::vector<IcuLibrary> installed() override {
    std::vector<IcuLibrary> found;
    std::set<std::filesystem::path> visited;
    for (const auto& folder : search_folders()) {
      std::error_code error;
      const auto canonical = std::filesystem::weakly_canonical(folder, error);
      if (error || !visited.insert(canonical).second) continue;
      for (std::filesystem::directory_iterator it(canonical, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only the soname link (libicuuc.so.72), not the file it names (libicuuc.so.72.1).
        if (const int version = icu_major_version(name);
            version > 0 && name == std::string(ICU_COMMON) + std::to_string(version)) {
          found.push_back({version, it->path().string()});
        }
      }
    }
    return found;
  }

  Result<void*> open(const IcuLibrary& library) override {
    // RTLD_LOCAL: ICU's versioned names are ours to look up, not the process's to bind.
    void* handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      return make_error(error != nullptr ? error : library.path + ": cannot be opened");
    }
    return handle;
  }

  void* symbol(void* handle, const std::string& name) override { return dlsym(handle, name.c_str()); }
};

}  // namespace

IcuLoader& system_icu_loader() {
  static SystemIcuLoader loader;
  return loader;
}

}  // namespace tamvero::url_internal
