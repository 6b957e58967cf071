// One libcurl transfer that a stop request ends at once, shared by the probe and the updater.
#pragma once

#include <curl/curl.h>

#include <stop_token>

namespace tamvero::net {

// What the caller asks of a transfer beyond the profile already set on its handle.
struct TransferOptions {
  // Requested when the application ends: the transfer gives up at once, whatever libcurl's
  // own limits would still allow.
  std::stop_token stop;
};

// curl_easy_perform, but through a multi handle so that a stop request wakes the wait at once
// (curl_multi_wakeup) instead of at libcurl's next progress tick. Gives
// CURLE_ABORTED_BY_CALLBACK when stopped. Blocks; any thread but the main one.
CURLcode run_transfer(CURL* curl, const TransferOptions& options);

}  // namespace tamvero::net
