// The probe's libcurl profile. Everything libcurl would otherwise take from the machine
// (the system certificate store) is switched off; the proxy is the desktop's choice for the
// address (net/proxy.hpp).
#include "net/probe.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>
#include <string>

#include "net/proxy.hpp"
#include "net/transfer.hpp"

namespace tamvero::net {

namespace {

constexpr long TIME_LIMIT_MS = 5000;
constexpr long MAX_REDIRECTS = 10;

// What the header callback learns about the response that ends the request.
struct HeadState {
  CURL* curl = nullptr;
  bool final_head_seen = false;
  long status = 0;
};

bool is_blank_line(const char* data, size_t size) {
  std::string_view line(data, size);
  return line == "\r\n" || line == "\n";
}

// Whether libcurl will follow the response whose head just ended: a 3xx with a non-empty
// Location, the same test libcurl applies before it follows.
bool will_be_followed(CURL* curl, long status) {
  if (status < 300 || status > 399) return false;
  curl_header* location = nullptr;
  if (curl_easy_header(curl, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK) return false;
  return location->value != nullptr && location->value[0] != '\0';
}

// Stops the transfer once the head of the final response is in, so the body is never read.
// libcurl reports the stop as a write error, which final_status turns back into the status.
size_t head_cb(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<HeadState*>(user);
  const size_t bytes = size * count;
  if (!is_blank_line(data, bytes)) return bytes;
  long status = 0;
  curl_easy_getinfo(state->curl, CURLINFO_RESPONSE_CODE, &status);
  // An informational head or a redirect that libcurl follows is not the answer yet.
  if (status < 200 || will_be_followed(state->curl, status)) return bytes;
  state->final_head_seen = true;
  state->status = status;
  return 0;
}

// Reached only after a redirect head that libcurl then declines to follow (a Location it
// cannot use); refusing the body ends that request as a failure, which a 3xx is anyway.
size_t body_cb(char*, size_t, size_t, void*) { return 0; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The TLS settings of a connection to the server and to a proxy are separate options.
struct TlsOptions {
  CURLoption version, verify_peer, verify_host, ca_file, ca_path;
};
constexpr TlsOptions SERVER_TLS{CURLOPT_SSLVERSION, CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST, CURLOPT_CAINFO,
                                CURLOPT_CAPATH};
constexpr TlsOptions PROXY_TLS{CURLOPT_PROXY_SSLVERSION, CURLOPT_PROXY_SSL_VERIFYPEER,
                               CURLOPT_PROXY_SSL_VERIFYHOST, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH};

// libcurl (built on OpenSSL) hands every TLS context it makes, for the server and for an
// https:// proxy, to this callback after loading its own CA settings, which are empty here;
// the context then verifies against the trust store and nothing else.
CURLcode tls_context_cb(CURL*, void* ssl_ctx, void* roots) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx),
                          static_cast<X509_STORE*>(static_cast<const TrustStore*>(roots)->native()));
  return CURLE_OK;
}

// Applies the probe profile; false if libcurl refuses any of it, so that a client is never
// used with part of its profile missing.
bool apply_profile(CURL* curl, const TrustStore& roots) {
  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };

  // No signals: the probe runs on worker threads.
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, TIME_LIMIT_MS));
  set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  // libcurl sends no User-Agent unless told, Accept "*/*" by default, no Accept-Encoding,
  // and has no cookie engine until one is switched on: the profile is its default here.

  // The server, and an https:// proxy, are verified against the built-in roots and nothing
  // else.
  for (const TlsOptions& tls : {SERVER_TLS, PROXY_TLS}) {
    set(curl_easy_setopt(curl, tls.version, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(curl, tls.verify_peer, 1L));
    set(curl_easy_setopt(curl, tls.verify_host, 2L));
    set(curl_easy_setopt(curl, tls.ca_file, nullptr));
    set(curl_easy_setopt(curl, tls.ca_path, nullptr));
  }
  set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, tls_context_cb));
  set(curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TrustStore*>(&roots)));
  // A proxy's CONNECT answer is not the portal's head.
  set(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));

  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, head_cb));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_cb));
  return ok;
}

}  // namespace

struct ProbeClient::Handle {
  ~Handle() { curl_easy_cleanup(curl); }
  CURL* curl = nullptr;
};

ProbeClient::ProbeClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ProbeClient::ProbeClient(ProbeClient&&) noexcept = default;
ProbeClient& ProbeClient::operator=(ProbeClient&&) noexcept = default;
ProbeClient::~ProbeClient() = default;

Result<long> ProbeClient::final_status(std::string_view url, std::stop_token stop) {
  CURL* curl = handle_->curl;
  const std::string url_text(url);
  HeadState state;
  state.curl = curl;
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  const CURLcode rc = curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str()) == CURLE_OK
                          ? run_transfer(curl, TransferOptions{stop})
                          : CURLE_URL_MALFORMAT;
  // The buffers above live on this stack frame only.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (state.final_head_seen) return state.status;
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return make_error("the probe was stopped");
  std::string message = curl_easy_strerror(rc);
  if (detail[0] != '\0') {
    message += ": ";
    message += detail;
  }
  return make_error(std::move(message));
}

Result<ProbeClient> make_probe_client(const TrustStore& roots, const std::string& proxy) {
  init_curl_once();
  auto handle = std::make_unique<ProbeClient::Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return make_error("libcurl could not create a handle");
  if (!apply_profile(handle->curl, roots) || !set_proxy(handle->curl, proxy)) {
    return make_error("libcurl refused the probe profile");
  }
  return ProbeClient(std::move(handle));
}

}  // namespace tamvero::net
