#include "net/transfer.hpp"

#include "net/proxy.hpp"

namespace tamvero::net {

CURLcode run_transfer(CURL* curl, const TransferOptions& options) {
  const std::stop_token& stop = options.stop;
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_FAILED_INIT;
  }
  {
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (;;) {
      if (stop.stop_requested()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        CURLMsg* message = curl_multi_info_read(multi, &left);
        rc = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result : CURLE_FAILED_INIT;
        break;
      }
      // libcurl keeps its own time-outs; the wait returns when a socket is ready, a timer of
      // libcurl's is due, or a stop wakes it.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return rc;
}

bool set_proxy(CURL* curl, const std::string& proxy) {
  if (proxy.empty()) return true;
  // An empty CURLOPT_PROXY is libcurl's "no proxy at all", environment variables included.
  const char* value = proxy == DIRECT ? "" : proxy.c_str();
  return curl_easy_setopt(curl, CURLOPT_PROXY, value) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_NOPROXY, "") == CURLE_OK;
}

}  // namespace tamvero::net
