// Finding ICU at run time: the one the web engine loaded, else the newest installed one, with
// its functions resolved under that version's names.
#include "url/icu.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "core/log.hpp"

namespace tamvero::url_internal {
namespace {

constexpr std::string_view ICU_COMMON = "libicuuc.so.";

// Newest first, one entry per version.
void sort_newest_first(std::vector<IcuLibrary>& libraries) {
  std::stable_sort(libraries.begin(), libraries.end(),
                   [](const IcuLibrary& a, const IcuLibrary& b) { return a.version > b.version; });
  std::set<int> seen;
  std::erase_if(libraries, [&](const IcuLibrary& library) { return !seen.insert(library.version).second; });
}

// Opens the library and resolves every function under its version's names.
Result<IcuFunctions> resolve(IcuLoader& loader, const IcuLibrary& library) {
  auto handle = loader.open(library);
  if (!handle) return handle.error();
  IcuFunctions icu;
  icu.version = library.version;
  icu.library = library.path;
  const std::string suffix = "_" + std::to_string(library.version);
  std::string missing;
#define TAMVERO_ICU_RESOLVE(name)                                              \
  if (void* found = loader.symbol(*handle, #name + suffix); found != nullptr) { \
    icu.name = reinterpret_cast<decltype(icu.name)>(found);                    \
  } else {                                                                     \
    missing += (missing.empty() ? "" : ", ") + (#name + suffix);               \
  }
  TAMVERO_ICU_FUNCTIONS(TAMVERO_ICU_RESOLVE)
#undef TAMVERO_ICU_RESOLVE
  if (!missing.empty()) return make_error(library.path + ": missing " + missing);
  return icu;
}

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

int icu_major_version(const std::string& file_name) {
  const std::string name = std::filesystem::path(file_name).filename().string();
  if (!name.starts_with(ICU_COMMON)) return 0;
  int version = 0;
  std::size_t i = ICU_COMMON.size();
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && version < 10000; ++i) version = version * 10 + (name[i] - '0');
  if (i == ICU_COMMON.size() || (i < name.size() && name[i] != '.')) return 0;
  return version;
}

Result<IcuFunctions> discover_icu(IcuLoader& loader) {
  // The engine's own ICU comes first: a second ICU in the process would carry a second copy of
  // its data for nothing, and could disagree with the engine about a host.
  auto loaded = loader.in_process();
  sort_newest_first(loaded);
  auto installed = loader.installed();
  sort_newest_first(installed);
  std::vector<IcuLibrary> candidates = loaded;
  for (const auto& library : installed) {
    if (std::none_of(loaded.begin(), loaded.end(), [&](const IcuLibrary& l) { return l.version == library.version; })) {
      candidates.push_back(library);
    }
  }
  if (candidates.empty()) return make_error("no libicuuc.so.N in the process or in the library folders");
  std::string reasons;
  for (const auto& library : candidates) {
    auto icu = resolve(loader, library);
    if (icu) return icu;
    reasons += (reasons.empty() ? "" : "; ") + icu.error().message;
  }
  return make_error(reasons);
}

IcuLoader& system_icu_loader() {
  static SystemIcuLoader loader;
  return loader;
}

const Result<IcuFunctions>& system_icu() {
  static const Result<IcuFunctions> icu = [] {
    auto found = discover_icu(system_icu_loader());
    if (!found) log_line("url: ICU bulunamadı, uluslararası alan adları açılmaz: " + found.error().message);
    return found;
  }();
  return icu;
}

}  // namespace tamvero::url_internal
