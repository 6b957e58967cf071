// The release manifest served at the update address: which version is offered, its notes,
// and for each kind of installation the package's address and minisign signature.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tamvero::update {

// A package's address and its signature (the base64 text of the .minisig file). Either may be
// missing in a platform entry; that only matters when the entry is the one chosen.
struct PackageRef {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct Manifest {
  std::string version;  // as written, leading "v" characters already dropped; a valid SemVer
  std::optional<std::string> notes;
  std::optional<std::int64_t> pub_date;  // seconds since 1970-01-01T00:00:00Z
  // The "platforms" object by key, or, when it is absent, the one package at the top level.
  std::optional<std::map<std::string, PackageRef, std::less<>>> platforms;
  PackageRef top_level;
};

// Reads the manifest strictly: one JSON object (RFC 8259, no byte-order mark); "version" (or
// "name") a string holding a SemVer after its leading "v"s; "notes" and "pub_date" strings or
// null; "pub_date" an RFC 3339 date-time; "platforms" an object of objects whose "url" and
// "signature" are strings; without "platforms", top-level "url" and "signature" strings. A
// member this reader knows given twice is refused, since which one counts would be a guess.
// Other members are skipped without being kept.
Result<Manifest> parse_manifest(std::string_view bytes);

// An RFC 3339 date-time ("1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00") as seconds
// since the epoch in UTC; fractions are dropped. A leap second (:60) is accepted.
Result<std::int64_t> parse_rfc3339(std::string_view text);

// The platform keys tried for this machine, most specific first: "{system}-x86_64-{kind}" when
// the kind of installation is known, then "{system}-x86_64" (os::platform_base_key).
std::vector<std::string> platform_keys(std::string_view installation_kind);

// What a check yields when the manifest offers a greater version.
struct Offer {
  std::string version;  // the text compared with and stored as the pending version
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Nothing when the manifest's version is not greater than current_version in SemVer order;
// otherwise the package of the first platform key found (or the top-level one). An entry
// without a url or signature, or no entry for this machine, is an error.
Result<std::optional<Offer>> offered_update(const Manifest& manifest, std::string_view current_version,
                                            std::string_view installation_kind);

}  // namespace tamvero::update
