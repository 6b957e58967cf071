// The trust store as an OpenSSL X509_STORE with a lookup of its own: when verification asks
// for the issuer of a certificate by subject name, the matching roots are parsed then and
// added to the store, which keeps them for later probes. Parsing all built-in roots up front
// costs about 20 ms of CPU with OpenSSL 3; one root costs a small fraction of a millisecond.
#include "net/trust_store.hpp"

#include <openssl/x509.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

namespace tamvero::embedded {
std::string_view probe_roots_der();
}

namespace tamvero::net {

namespace {

// One DER element: the tag, and where its content and the whole element lie.
struct Element {
  unsigned char tag = 0;
  std::string_view content;
  std::string_view whole;
};

// Reads the element at the start of der; false when der does not start with one.
bool read_element(std::string_view der, Element& element) {
  if (der.size() < 2) return false;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
  std::size_t length = byte(1), header = 2;
  if (length & 0x80) {
    const std::size_t octets = length & 0x7F;
    if (octets == 0 || octets > 4 || der.size() < 2 + octets) return false;
    length = 0;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | byte(2 + i);
    header += octets;
  }
  if (der.size() - header < length) return false;
  element.tag = byte(0);
  element.content = der.substr(header, length);
  element.whole = der.substr(0, header + length);
  return true;
}

// The subject name of a certificate, found without parsing the rest of it:
// Certificate = SEQUENCE { tbsCertificate = SEQUENCE { [0] version OPTIONAL, serialNumber,
// signature, issuer, validity, subject, ... }, ... }.
bool find_subject(std::string_view certificate, std::string_view& subject) {
  Element cert, tbs, field;
  if (!read_element(certificate, cert) || !read_element(cert.content, tbs)) return false;
  std::string_view rest = tbs.content;
  if (!read_element(rest, field)) return false;
  if (field.tag == 0xA0) rest.remove_prefix(field.whole.size());  // version
  for (int skip = 0; skip < 4; ++skip) {                          // serial, signature, issuer, validity
    if (!read_element(rest, field)) return false;
    rest.remove_prefix(field.whole.size());
  }
  if (!read_element(rest, field) || field.tag != 0x30) return false;
  subject = field.whole;
  return true;
}

struct Root {
  std::string_view der;
  X509_NAME* subject = nullptr;  // parsed on the first lookup
  bool added = false;            // in the X509_STORE already
};

}  // namespace

struct TrustStore::Roots {
  std::string der;
  std::vector<Root> roots;
  std::mutex mutex;
  X509_STORE* store = nullptr;
  X509_LOOKUP_METHOD* method = nullptr;

  ~Roots() {
    X509_STORE_free(store);
    X509_LOOKUP_meth_free(method);
    for (Root& root : roots) X509_NAME_free(root.subject);
  }

  static int by_subject_cb(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* out) {
    if (type != X509_LU_X509) return 0;
    return static_cast<Roots*>(X509_LOOKUP_get_method_data(lookup))->look_up(name, out) ? 1 : 0;
  }

  // Adds the roots whose subject is `name` to the store and puts one in `out`.
  bool look_up(const X509_NAME* name, X509_OBJECT* out) {
    std::lock_guard lock(mutex);
    bool found = false;
    for (Root& root : roots) {
      if (root.subject == nullptr) {
        std::string_view subject;
        if (!find_subject(root.der, subject)) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
        root.subject = d2i_X509_NAME(nullptr, &p, long(subject.size()));
        if (root.subject == nullptr) continue;
      }
      if (X509_NAME_cmp(root.subject, name) != 0) continue;
      const auto* p = reinterpret_cast<const unsigned char*>(root.der.data());
      X509* certificate = d2i_X509(nullptr, &p, long(root.der.size()));
      if (certificate == nullptr) continue;
      if (!root.added) {
        X509_STORE_add_cert(store, certificate);
        root.added = true;
      }
      if (!found) found = X509_OBJECT_set1_X509(out, certificate) == 1;
      X509_free(certificate);
    }
    return found;
  }
};

TrustStore::TrustStore(std::string der_certificates) : roots_(std::make_unique<Roots>()) {
  roots_->der = std::move(der_certificates);
  std::string_view rest = roots_->der;
  Element element;
  while (read_element(rest, element)) {
    roots_->roots.push_back(Root{element.whole});
    rest.remove_prefix(element.whole.size());
  }
  roots_->store = X509_STORE_new();
  roots_->method = X509_LOOKUP_meth_new("tamvero built-in roots");
  X509_LOOKUP_meth_set_get_by_subject(roots_->method, Roots::by_subject_cb);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(roots_->store, roots_->method);
  X509_LOOKUP_set_method_data(lookup, roots_.get());
}

TrustStore::~TrustStore() = default;

const TrustStore& TrustStore::built_in() {
  // Never destroyed: probes may run until the process ends.
  static const TrustStore* const store = new TrustStore(std::string(embedded::probe_roots_der()));
  return *store;
}

std::size_t TrustStore::size() const { return roots_->roots.size(); }

void* TrustStore::native() const { return roots_->store; }

}  // namespace tamvero::net
