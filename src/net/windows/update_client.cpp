// The updater's client on WinHTTP: the system's certificate store through WinHTTP's own
// verification, https only and never redirected to http, at most 10 redirects, the body in
// memory within its limit, and "no byte for two minutes" as the stall rule.
#include "net/update_client.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "net/trust_store.hpp"
#include "net/windows/verify_chain.hpp"
#include "net/windows/winhttp_get.hpp"

namespace tamvero::net {

namespace {

constexpr DWORD STALL_MS = 120000;

// The certificates of a PEM file, as DER one after the other.
std::string der_from_pem_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string der;
  constexpr std::string_view END = "-----END CERTIFICATE-----";
  for (std::size_t start = pem.find("-----BEGIN CERTIFICATE-----"); start != std::string::npos;
       start = pem.find("-----BEGIN CERTIFICATE-----", start + 1)) {
    const std::size_t end = pem.find(END, start);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(start, end + END.size() - start);
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                              nullptr)) {
      continue;
    }
    std::string bytes(size, '\0');
    if (CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
      der.append(bytes.data(), size);
    }
  }
  return der;
}

}  // namespace

Result<UpdateResponse> fetch_for_update(std::string_view url, std::size_t max_body, std::stop_token stop,
                                        const std::filesystem::path& ca_file, const std::string& proxy) {
  WinHttpGet get;
  get.url = std::string(url);
  get.proxy = proxy;
  get.https_only = true;
  get.max_redirects = 10;
  get.receive_timeout_ms = STALL_MS;
  get.read_body = true;
  get.max_body = max_body;
  // A test's own root, trusted instead of the system's store.
  std::unique_ptr<TrustStore> own_roots;
  if (!ca_file.empty()) {
    own_roots = std::make_unique<TrustStore>(der_from_pem_file(ca_file));
    if (own_roots->size() == 0 || own_roots->native() == nullptr) return make_error("the CA file holds no certificate");
    const auto engine = static_cast<HCERTCHAINENGINE>(own_roots->native());
    get.verify_server = [engine](HINTERNET request) { return server_chain_trusted(request, engine); };
  }
  Result<WinHttpAnswer> answer = winhttp_get(get, std::move(stop));
  if (!answer) {
    if (answer.error().message == WINHTTP_STOPPED) return make_error(std::string(UPDATE_TRANSFER_STOPPED));
    return answer.error();
  }
  return UpdateResponse{answer->status, std::move(answer->body)};
}

}  // namespace tamvero::net
