#include "core/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace tamvero {

Result<SharedLibrary> SharedLibrary::open(const std::string& file_name) {
  // Local: its symbols serve only the functions looked up here. Now: a missing symbol is an
  // error here, not a crash at the first call.
  void* handle = ::dlopen(file_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return make_error(why != nullptr ? std::string(why) : file_name + ": cannot be opened");
  }
  return SharedLibrary(file_name, handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : file_name_(std::move(other.file_name_)), handle_(std::exchange(other.handle_, nullptr)) {}

// Kept open for the rest of the process: the library's functions may still be referenced.
SharedLibrary::~SharedLibrary() = default;

void* SharedLibrary::find(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace tamvero
