// The property both record stores are fuzzed for: any bytes in the file load without a crash,
// and a record that loads is saved and loads again as the same record, in the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "store/json_file.hpp"

namespace tamvero::fuzz {

inline std::filesystem::path scratch_folder(const char* name) {
  std::string pattern = std::string("/tmp/tamvero-fuzz-") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

template <class Load, class Save>
void check_round_trip(const std::filesystem::path& folder, std::string_view file_name, const std::uint8_t* data,
                      std::size_t size, Load load, Save save) {
  const std::filesystem::path file = folder / file_name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto loaded = load(folder);
  if (!loaded) return;
  if (!save(folder, *loaded)) std::abort();
  const auto saved = read_whole_file(file);
  auto again = load(folder);
  if (!saved || !again || !(*again == *loaded)) std::abort();
  if (!save(folder, *again)) std::abort();
  const auto resaved = read_whole_file(file);
  if (!resaved || *resaved != *saved) std::abort();
}

}  // namespace tamvero::fuzz
