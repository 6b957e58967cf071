// The updater's HTTP client: GETs of the release manifest and packages, verified against the
// operating system's certificate store (unlike the probe, which trusts only its own roots).
#pragma once

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::net {

struct UpdateResponse {
  long status = 0;
  std::string body;
};

// The error text of a transfer ended by a stop request.
inline constexpr std::string_view UPDATE_TRANSFER_STOPPED = "the transfer was stopped";

// One GET: TLS 1.2 or later checked against the system's CA store, https only (redirects
// too, at most 10), the given proxy (net/proxy.hpp; empty: the proxy environment variables),
// and the whole body in memory. A body
// larger than max_body bytes ends the request with an error. A connection that moves less
// than one byte a second for two minutes is given up, and a requested `stop` ends the
// request at once with UPDATE_TRANSFER_STOPPED. Blocks; any thread but the main one.
// ca_file, when given, is trusted instead of the system's store: the shell gives none, the
// client's tests give their own root.
Result<UpdateResponse> fetch_for_update(std::string_view url, std::size_t max_body, std::stop_token stop = {},
                                        const std::filesystem::path& ca_file = {},
                                        const std::string& proxy = {});

}  // namespace tamvero::net
