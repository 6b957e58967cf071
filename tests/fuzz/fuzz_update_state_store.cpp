// fuzz target for: tamvero_store
// update-state.json as any bytes on disk (see store_round_trip.hpp).
#include "fuzz/store_round_trip.hpp"
#include "store/update_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto folder = tamvero::fuzz::scratch_folder("update-state");
  tamvero::fuzz::check_round_trip(folder, "update-state.json", data, size, tamvero::load_update_state,
                                  tamvero::save_update_state);
  return 0;
}
