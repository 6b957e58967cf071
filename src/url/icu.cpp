// Choosing an ICU at run time: the one the web engine loaded, else the newest installed one, with
// its functions resolved under that version's names. The system's loader is in linux/ and
// windows/.
#include "url/icu.hpp"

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
  const std::string suffix = library.unversioned_names ? std::string() : "_" + std::to_string(library.version);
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

const Result<IcuFunctions>& system_icu() {
  static const Result<IcuFunctions> icu = [] {
    auto found = discover_icu(system_icu_loader());
    if (!found) log_line("url: ICU bulunamadı, uluslararası alan adları açılmaz: " + found.error().message);
    return found;
  }();
  return icu;
}

}  // namespace tamvero::url_internal
