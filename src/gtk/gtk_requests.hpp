// The shell's own requests, each made by tamvero-net (src/net_helper) in a process of its own,
// for the composition root. This header includes no GTK header so that run() stays
// toolkit-free.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "shell/update_cycle.hpp"

namespace tamvero {

// The portal's health probe through the desktop's proxy, with the built-in roots only: whether
// url answered 2xx within the probe's time limit. No when the request's process cannot be
// started (logged) or `stop` is requested, which ends that process at once. Any thread but the
// main one.
bool probe_portal_apart(const std::string& url, std::stop_token stop);

// The updater's client: each GET through the desktop's proxy for its address, on the system's
// certificate store, https only. A stop ends the request at once with the transfer-stopped error.
std::unique_ptr<UpdateHttp> make_update_http(std::stop_token stop);

}  // namespace tamvero
