// fuzz target for: tamvero_update
// The release manifest as any bytes the update address may answer with, and the offer the
// shell makes of it. Properties: a manifest that is read has a version that is a SemVer with
// no leading "v"; an offer is only ever of that version, and only when it is greater than the
// running one; the date reader never accepts a text the manifest reader then refuses.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/manifest.hpp"
#include "update/version.hpp"

namespace {

using namespace tamvero::update;

constexpr std::string_view CURRENT = "1.4.0-beta.2";

void check_offers(const Manifest& manifest) {
  static const auto current = parse_semver(CURRENT);
  const auto version = parse_semver(manifest.version);
  if (!current || !version) std::abort();
  for (std::string_view kind : {"", "deb"}) {
    auto offer = offered_update(manifest, CURRENT, kind);
    if (!offer || !*offer) continue;
    if ((*offer)->version != manifest.version) std::abort();
    if (compare_semver(*version, *current) != std::strong_ordering::greater) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto manifest = parse_manifest(input)) {
    if (manifest->version.empty() || manifest->version.front() == 'v') std::abort();
    check_offers(*manifest);
  }
  // The same bytes as a publication date, alone and inside a minimal manifest.
  if (parse_rfc3339(input) && input.find_first_of("\"\\") == std::string_view::npos &&
      input.find_first_of(std::string_view("\0", 1)) == std::string_view::npos) {
    bool control = false;
    for (char c : input) control = control || static_cast<unsigned char>(c) < 0x20;
    if (!control) {
      const std::string wrapped =
          "{\"version\":\"2.0.0\",\"pub_date\":\"" + std::string(input) + "\",\"url\":\"u\",\"signature\":\"s\"}";
      if (!parse_manifest(wrapped)) std::abort();
    }
  }
  return 0;
}
