// The root certificates a probe client trusts, in the form the TLS library verifies against.
// Built once and shared by every probe of the process: a certificate is parsed only when a
// chain asks for its subject, so a probe pays for the one root it needs, not for all of them.
#pragma once

#include <memory>
#include <string>

namespace tamvero::net {

class TrustStore {
 public:
  // der_certificates: DER certificates one after the other. Any thread; thread-safe.
  explicit TrustStore(std::string der_certificates);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // The roots built into the shell (a demo build adds its own root), made on first use.
  static const TrustStore& built_in();

  // The number of certificates given.
  std::size_t size() const;

  // The TLS library's store (an OpenSSL X509_STORE), for the client's TLS context.
  void* native() const;

 private:
  struct Roots;
  std::unique_ptr<Roots> roots_;
};

}  // namespace tamvero::net
