// Checking a WinHTTP server's certificate against a chain engine of the shell's own.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

namespace tamvero::net {

// The certificate the server sent, with the intermediates it sent, chains to the engine's
// exclusive roots, and names the request's current host. False on any failure.
bool server_chain_trusted(HINTERNET request, HCERTCHAINENGINE engine);

}  // namespace tamvero::net
