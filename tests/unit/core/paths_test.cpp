// The per-user folders: each XDG variable when it holds an absolute path, otherwise the
// default below HOME, always ending in the application's identifier.
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace tamvero {
namespace {

struct EnvGuard {
  explicit EnvGuard(const char* name) : name(name) {
    if (const char* v = std::getenv(name)) old = v;
  }
  ~EnvGuard() {
    if (old) setenv(name, old->c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  std::optional<std::string> old;
};

struct Case {
  const char* variable;
  std::function<Result<std::filesystem::path>()> directory;
  const char* home_default;
};

TEST(Paths, XdgVariableOrHomeDefault) {
  const Case cases[] = {
      {"XDG_CONFIG_HOME", config_directory, "/home/u/.config/com.tamvero.desktop"},
      {"XDG_DATA_HOME", data_directory, "/home/u/.local/share/com.tamvero.desktop"},
      {"XDG_CACHE_HOME", cache_directory, "/home/u/.cache/com.tamvero.desktop"},
  };
  EnvGuard home("HOME");
  setenv("HOME", "/home/u", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    EnvGuard guard(c.variable);
    setenv(c.variable, "/x/base", 1);
    EXPECT_EQ(c.directory().value(), "/x/base/com.tamvero.desktop");
    // A relative or empty value is ignored, as the base-directory rules say.
    for (const char* ignored : {"relative/base", ""}) {
      setenv(c.variable, ignored, 1);
      EXPECT_EQ(c.directory().value(), c.home_default);
    }
    unsetenv(c.variable);
    EXPECT_EQ(c.directory().value(), c.home_default);
  }
}

}  // namespace
}  // namespace tamvero
