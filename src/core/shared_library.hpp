// A system library opened when the program first needs it instead of at every start, for the
// libraries that only some sessions use (installing an update, a tray): the dynamic loader
// spends several milliseconds and about a megabyte on each one it maps at start.
#pragma once

#include <string>

#include "core/result.hpp"

namespace tamvero {

class SharedLibrary {
 public:
  // Opens the library by its file name as the system's loader finds it ("libarchive.so.13").
  static Result<SharedLibrary> open(const std::string& file_name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&&) = delete;
  SharedLibrary(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The function of that name, typed as F (a function type, e.g. decltype(archive_read_new)),
  // or an error that names it.
  template <typename F>
  Result<F*> function(const char* name) const {
    void* address = find(name);
    if (address == nullptr) return make_error(file_name_ + ": no function " + name);
    return reinterpret_cast<F*>(address);
  }

 private:
  SharedLibrary(std::string file_name, void* handle) : file_name_(std::move(file_name)), handle_(handle) {}
  void* find(const char* name) const;

  std::string file_name_;
  void* handle_;
};

}  // namespace tamvero
