// One GET with WinHTTP, shared by the probe and the updater on Windows: the proxy as the
// shell chooses it, a stop request or a deadline that closes the request at once, an optional
// check of the server's chain before anything is sent, and the body read into memory.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "core/result.hpp"

namespace tamvero::net {

struct WinHttpGet {
  std::string url;    // UTF-8, http or https
  std::string proxy;  // DIRECT, an http proxy URL, or empty for the system's proxy settings
  bool https_only = false;
  bool follow_https_to_http = false;
  DWORD max_redirects = 10;
  // The whole request, from name resolution to the final head; none for the updater.
  std::optional<std::chrono::milliseconds> deadline;
  // Per-phase time-out of a receive: "no byte for this long" ends the request.
  DWORD receive_timeout_ms = 0;
  bool read_body = false;
  std::size_t max_body = 0;
  // Called when the TLS handshake is done and before the request is sent; false ends the
  // request there, so nothing is sent to a server it refuses. Empty: the system's store.
  std::function<bool(HINTERNET request)> verify_server;
};

struct WinHttpAnswer {
  long status = 0;
  std::string body;
};

// The error text of a request ended by the caller's stop.
inline constexpr std::string_view WINHTTP_STOPPED = "the transfer was stopped";

// Blocks; any thread but the main one.
Result<WinHttpAnswer> winhttp_get(const WinHttpGet& get, std::stop_token stop);

// The host name of the request's current URL (after redirects), for checking the certificate.
std::wstring current_host(HINTERNET request);

}  // namespace tamvero::net
