// The probe's roots on Windows: a memory certificate store holding exactly the embedded roots,
// made the exclusive root store of a chain engine of the shell's own, so that no root of the
// system's stores counts.
#include <windows.h>
#include <wincrypt.h>

#include <mutex>

#include "net/trust_store.hpp"

namespace tamvero::embedded {
std::string_view probe_roots_der();
}

namespace tamvero::net {

namespace {

// The length of the DER element at the start of `der` (tag, length and content), or 0.
std::size_t der_element_size(std::string_view der) {
  if (der.size() < 2) return 0;
  const auto first = static_cast<unsigned char>(der[1]);
  if (first < 0x80) return 2 + std::size_t(first);
  const std::size_t bytes = first & 0x7f;
  if (bytes == 0 || bytes > 4 || der.size() < 2 + bytes) return 0;
  std::size_t length = 0;
  for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(der[2 + i]);
  return 2 + bytes + length;
}

}  // namespace

struct TrustStore::Roots {
  ~Roots() {
    if (engine != nullptr) CertFreeCertificateChainEngine(engine);
    if (store != nullptr) CertCloseStore(store, 0);
  }
  HCERTSTORE store = nullptr;
  HCERTCHAINENGINE engine = nullptr;
  std::size_t count = 0;
};

TrustStore::TrustStore(std::string der_certificates) : roots_(std::make_unique<Roots>()) {
  roots_->store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  std::string_view rest = der_certificates;
  while (!rest.empty()) {
    const std::size_t size = der_element_size(rest);
    if (size == 0 || size > rest.size()) break;
    if (roots_->store != nullptr &&
        CertAddEncodedCertificateToStore(roots_->store, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(rest.data()), DWORD(size),
                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++roots_->count;
    }
    rest.remove_prefix(size);
  }
  if (roots_->store == nullptr) return;
  CERT_CHAIN_ENGINE_CONFIG config{};
  config.cbSize = sizeof config;
  config.hExclusiveRoot = roots_->store;
  // No engine means no chain verifies, so the probe answers no: it never falls back to the
  // system's roots.
  if (!CertCreateCertificateChainEngine(&config, &roots_->engine)) roots_->engine = nullptr;
}

TrustStore::~TrustStore() = default;

const TrustStore& TrustStore::built_in() {
  static const TrustStore store{std::string(embedded::probe_roots_der())};
  return store;
}

std::size_t TrustStore::size() const { return roots_->count; }

void* TrustStore::native() const { return roots_->engine; }

}  // namespace tamvero::net
