// tamvero-net: the shell's own requests (the portal's health probe, the updater's downloads)
// in a short-lived process of their own. The shell starts it for each request and reads its
// answer; the TLS libraries, libcurl and the desktop's proxy resolver (which may bring a
// JavaScript engine of its own to run PAC files) are loaded here and never in the shell, whose
// memory they would otherwise weigh on for its whole life.
//
//   tamvero-net probe URL       exit status 0 when the portal answers 2xx in time, 1 otherwise
//   tamvero-net fetch URL MAX   exit status 0 and on standard output the final status in decimal,
//                               a line feed and the body (at most MAX bytes); exit status 1 and
//                               on standard output the reason when the request fails
// Log lines go to standard error, which is the shell's.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "net/probe.hpp"
#include "net/update_client.hpp"
#include "roles/network.hpp"
#include "shell/network.hpp"

namespace {

// The desktop's default proxy resolver, the one the web view's network process asks too (the
// desktop's settings, a PAC file, or the environment where the desktop sets nothing). Nothing
// to cancel: the shell ends this process when it gives up on the request.
class GioProxyResolver final : public tamvero::ProxyResolver {
 public:
  tamvero::Result<std::vector<std::string>> lookup(std::string_view url, std::stop_token) override {
    GError* error = nullptr;
    gchar** answer = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), std::string(url).c_str(), nullptr, &error);
    if (answer == nullptr) {
      std::string message = error != nullptr ? error->message : "the proxy resolver gave no answer";
      g_clear_error(&error);
      return tamvero::make_error(std::move(message));
    }
    std::vector<std::string> proxies;
    for (gchar** proxy = answer; *proxy != nullptr; ++proxy) proxies.emplace_back(*proxy);
    g_strfreev(answer);
    return proxies;
  }
};

bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) return false;
    bytes.remove_prefix(std::size_t(written));
  }
  return true;
}

int probe(const std::string& url) {
  GioProxyResolver resolver;
  tamvero::Result<std::string> proxy = tamvero::desktop_proxy(resolver, url, {});
  return proxy && tamvero::net::portal_reachable(url, {}, tamvero::net::TrustStore::built_in(), *proxy) ? 0 : 1;
}

int fetch(const std::string& url, std::size_t max_body) {
  GioProxyResolver resolver;
  tamvero::Result<std::string> proxy = tamvero::desktop_proxy(resolver, url, {});
  if (!proxy) {
    write_all(proxy.error().message);
    return 1;
  }
  tamvero::Result<tamvero::net::UpdateResponse> response = tamvero::net::fetch_for_update(url, max_body, {}, {}, *proxy);
  if (!response) {
    write_all(response.error().message);
    return 1;
  }
  // A body cut short by a closed pipe is no answer: the shell sees the exit status.
  return write_all(std::to_string(response->status) + "\n") && write_all(response->body) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  // A shell that ends takes its request with it. The shell's thread that started this process
  // waits for it, so the signal comes only when the shell itself is gone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv, argv + argc);
  if (args.size() == 3 && args[1] == "probe") return probe(args[2]);
  if (args.size() == 4 && args[1] == "fetch") {
    char* end = nullptr;
    const unsigned long long max_body = std::strtoull(args[3].c_str(), &end, 10);
    if (end != args[3].c_str() && *end == '\0') return fetch(args[2], std::size_t(max_body));
  }
  std::fputs("usage: tamvero-net probe URL | tamvero-net fetch URL MAX\n", stderr);
  return 2;
}
