// Test fixtures for the record files: a private directory per test and whole-file helpers, on
// every system (linux_faults.hpp has Linux's ways to make a write fail).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/os/files.hpp"

namespace tamvero::test {

class Sandbox {
 public:
  Sandbox() {
    Result<std::filesystem::path> made = os::make_private_directory(std::filesystem::temp_directory_path(), "tamvero-stores-");
    if (!made) std::abort();
    root_ = *made;
  }
  ~Sandbox() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

inline void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::optional<std::string> read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a directory, to see that a failed write left no temporary file behind.
inline std::vector<std::string> entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(os::utf8_from_path(entry.path().filename()).value());
  }
  return names;
}

}  // namespace tamvero::test
