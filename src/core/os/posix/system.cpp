// The system seam on Linux: XDG base directories, /proc/self/exe, write(2) to standard error.
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/os/fault_injection.hpp"
#include "core/os/system.hpp"

namespace tamvero::os {

namespace {

// Added to the nice value by lower_this_threads_priority: about a tenth of the share of the
// shell's other threads when the processor is busy, all of it when not.
constexpr int BACKGROUND_NICE_STEP = 10;
constexpr int LOWEST_NICE = 19;

std::filesystem::path home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// One XDG base directory: the variable when it holds an absolute path, otherwise the default
// below the home directory, as the base-directory rules say.
Result<std::filesystem::path> xdg_base(const char* variable, const std::filesystem::path& home_default) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
  std::filesystem::path home = home_directory();
  if (home.empty() || !home.is_absolute()) return make_error("HOME is not an absolute path");
  return home / home_default;
}

}  // namespace

Result<std::filesystem::path> user_folder(UserFolder folder) {
  switch (folder) {
    case UserFolder::config:
      return xdg_base("XDG_CONFIG_HOME", ".config");
    case UserFolder::data:
      return xdg_base("XDG_DATA_HOME", ".local/share");
    case UserFolder::cache:
      return xdg_base("XDG_CACHE_HOME", ".cache");
  }
  return make_error("unknown folder");
}

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("/proc/self/exe: " + error.message());
  return path;
}

std::optional<std::string> environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void write_standard_error(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;  // a signal arrived before anything was written
    if (n <= 0) return;
    bytes.remove_prefix(std::size_t(n));
  }
}

std::string system_error_text(int code) { return std::system_category().message(code); }

// Linux keeps a nice value for each thread, and a child process takes its starting thread's.
// Not the lowest: a check on a busy machine must still end in its own time.
void lower_this_threads_priority() {
  const auto thread = id_t(gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, thread, std::min(nice + BACKGROUND_NICE_STEP, LOWEST_NICE));
}

std::string_view platform_base_key() { return "linux-x86_64"; }

int faults::system_code(Fault fault) { return fault == Fault::file_too_large ? EFBIG : EACCES; }

}  // namespace tamvero::os
