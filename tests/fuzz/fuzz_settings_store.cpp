// fuzz target for: tamvero_store
// settings.json as any bytes on disk (see store_round_trip.hpp).
#include "fuzz/store_round_trip.hpp"
#include "store/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto folder = tamvero::fuzz::scratch_folder("settings");
  tamvero::fuzz::check_round_trip(folder, "settings.json", data, size, tamvero::load_settings,
                                  tamvero::save_settings);
  return 0;
}
