// The system's ICU common library, found at run time. ICU's library name and its C functions'
// names carry its major version (libicuuc.so.72, uidna_openUTS46_72), so a program linked to
// one version starts only on releases that ship that version. The shell links none: it takes
// the ICU the web engine has already brought into the process, else the newest one installed.
#pragma once

// Only ICU's C types and constants are used from its headers; every function is resolved by
// its versioned name, so the headers must not rename the declarations to the build machine's
// version.
#ifndef U_DISABLE_RENAMING
#define U_DISABLE_RENAMING 1
#endif
#ifndef U_SHOW_CPLUSPLUS_API
#define U_SHOW_CPLUSPLUS_API 0
#endif
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace tamvero::url_internal {

// The ICU functions the URL library calls, each resolved as NAME_<major version>.
#define TAMVERO_ICU_FUNCTIONS(X) \
  X(uidna_openUTS46)             \
  X(uidna_nameToASCII_UTF8)      \
  X(u_errorName)                 \
  X(u_strFromUTF8)               \
  X(u_strToUTF8)                 \
  X(unorm2_getNFCInstance)       \
  X(unorm2_isNormalized)         \
  X(unorm2_normalize)

struct IcuFunctions {
  int version = 0;       // ICU's major version, e.g. 72
  std::string library;   // the file it was opened as
#define TAMVERO_ICU_POINTER(name) decltype(&::name) name = nullptr;
  TAMVERO_ICU_FUNCTIONS(TAMVERO_ICU_POINTER)
#undef TAMVERO_ICU_POINTER
};

// One ICU common library: its major version and the name to open it by. Windows' own icu.dll
// exports its functions under their plain names, where Linux's carry the version.
struct IcuLibrary {
  int version = 0;
  std::string path;
  bool unversioned_names = false;
};

// What the discovery needs of the dynamic loader; the system's is system_icu_loader(), unit
// tests hand in a fake. Called once, by whichever thread first needs ICU.
class IcuLoader {
 public:
  virtual ~IcuLoader() = default;
  // ICU common libraries already loaded into this process.
  virtual std::vector<IcuLibrary> in_process() = 0;
  // ICU common libraries found in the folders the loader searches.
  virtual std::vector<IcuLibrary> installed() = 0;
  // Opens a library; the handle is never closed (the functions live as long as the process).
  virtual Result<void*> open(const IcuLibrary& library) = 0;
  // The address of a symbol of an opened library, or nullptr when it has none.
  virtual void* symbol(void* handle, const std::string& name) = 0;
};

IcuLoader& system_icu_loader();

// Picks the ICU to use: the newest one already in the process, else the newest installed one
// whose functions all resolve. The error names every library tried and why it was passed over.
Result<IcuFunctions> discover_icu(IcuLoader& loader);

// The process's ICU, discovered once through the system loader. When none is usable it logs
// "url: ICU bulunamadı, uluslararası alan adları açılmaz: {error}" once, and every later call
// returns the same error.
const Result<IcuFunctions>& system_icu();

// libicuuc.so.N (with or without a folder, and with an optional ".minor..." tail): N, else 0.
int icu_major_version(const std::string& file_name);

}  // namespace tamvero::url_internal
