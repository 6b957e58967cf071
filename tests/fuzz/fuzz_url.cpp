// fuzz target for: tamvero_url
// The URL parser on any input: no crash, no undefined behaviour, and the URL Standard's
// idempotence: parsing a URL's serialisation gives that same serialisation again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto url = tamvero::parse_url(input);
  if (!url) return 0;
  const std::string first = url->href();
  auto again = tamvero::parse_url(first);
  if (!again || again->href() != first) std::abort();
  return 0;
}
