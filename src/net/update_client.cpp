// The updater's libcurl profile. Unlike the probe it leaves the certificate store to libcurl's
// default, which on Debian is the operating system's bundle (/etc/ssl/certs).
#include "net/update_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "net/proxy.hpp"
#include "net/transfer.hpp"

namespace tamvero::net {

namespace {

constexpr long MAX_REDIRECTS = 10;
constexpr long STALL_SECONDS = 120;
constexpr long CONNECT_TIMEOUT_SECONDS = 30;

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t body_cb(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const size_t bytes = size * count;
  if (body->bytes.size() + bytes > body->limit) {
    body->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  body->bytes.append(data, bytes);
  return bytes;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

Result<UpdateResponse> fetch_for_update(std::string_view url, std::size_t max_body, std::stop_token stop,
                                        const std::filesystem::path& ca_file, const std::string& proxy) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return make_error("libcurl could not create a handle");
  CURL* curl = handle.get();
  const std::string url_text(url);
  Body body;
  body.limit = max_body;
  char detail[CURL_ERROR_SIZE] = {};

  bool ok = true;
  auto set = [&ok](CURLcode rc) { ok = ok && rc == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_URL, url_text.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  set(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!ca_file.empty()) {
    set(curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str()));
    set(curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS));
  set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
  set(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS));
  // A length announced above the limit is refused before the body is read.
  set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body)));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body_cb));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body));
  set(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail));
  ok = ok && set_proxy(curl, proxy);
  if (!ok) return make_error("libcurl refused the updater's profile");

  const CURLcode rc = run_transfer(curl, TransferOptions{stop});
  if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return make_error(std::string(UPDATE_TRANSFER_STOPPED));
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return make_error("the answer is larger than " + std::to_string(max_body) + " bytes");
  }
  if (rc != CURLE_OK) {
    std::string message = curl_easy_strerror(rc);
    if (detail[0] != '\0') message += std::string(": ") + detail;
    return make_error(std::move(message));
  }
  UpdateResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(body.bytes);
  return response;
}

}  // namespace tamvero::net
