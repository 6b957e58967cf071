// WinHTTP in synchronous mode with a watchdog: closing the request handle from another thread
// ends any call that waits on it, which is how a stop request and the probe's overall time
// limit end a request at once.
#include "net/windows/winhttp_get.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/proxy.hpp"
#include "core/os/system.hpp"
#include "core/os/windows/text.hpp"

namespace tamvero::net {

namespace {

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

Error winhttp_error(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    return make_error("WinHTTP error " + std::to_string(code));
  }
  return make_error(os::system_error_text(int(code)));
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

std::string host_of(const std::string& url) {
  std::string rest = url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return lower(rest.substr(1, rest.find(']') - 1));
  return lower(rest.substr(0, rest.find(':')));
}

// no_proxy as libcurl reads it: "*" for every host, otherwise names that match the host itself
// or a domain it lies in, a leading dot allowed.
bool bypassed_by_no_proxy(const std::string& host, const std::string& no_proxy) {
  std::size_t start = 0;
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = no_proxy.substr(start, end - start);
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    entry = lower(entry);
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (!entry.empty() && (host == entry || (host.size() > entry.size() && host.ends_with("." + entry)))) return true;
    start = end + 1;
  }
  return false;
}

// The proxy environment variables, by the rules libcurl applies on Linux, so that a proxy set
// for the process behaves alike on both systems: the scheme's own variable, then all_proxy,
// unless no_proxy names the host.
std::optional<std::string> environment_proxy(const std::string& url) {
  const bool https = url.starts_with("https:");
  std::optional<std::string> proxy =
      https ? os::environment("https_proxy") : os::environment("http_proxy");
  if (!proxy && https) proxy = os::environment("HTTPS_PROXY");
  if (!proxy) proxy = os::environment("all_proxy");
  if (!proxy) proxy = os::environment("ALL_PROXY");
  if (!proxy || proxy->empty()) return std::nullopt;
  std::optional<std::string> no_proxy = os::environment("no_proxy");
  if (!no_proxy) no_proxy = os::environment("NO_PROXY");
  if (no_proxy && bypassed_by_no_proxy(host_of(url), *no_proxy)) return std::string(DIRECT);
  return proxy;
}

}  // namespace

std::wstring current_host(HINTERNET request) {
  DWORD size = 0;
  WinHttpQueryOption(request, WINHTTP_OPTION_URL, nullptr, &size);
  std::wstring url(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_URL, url.data(), &size)) return {};
  url.resize(size / sizeof(wchar_t));
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return {};
  return std::wstring(parts.lpszHostName, parts.dwHostNameLength);
}

namespace {

// The session's proxy: the shell's choice, else the environment, else the user's Internet
// Settings. A proxy WinHTTP cannot use (socks) fails, so a request never bypasses it.
struct ProxyChoice {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring name;
  std::wstring bypass;
  bool automatic = false;  // the Internet Settings ask for detection or a configuration script
  std::wstring script;
};

Result<ProxyChoice> proxy_for(const WinHttpGet& get) {
  ProxyChoice choice;
  std::optional<std::string> chosen = get.proxy.empty() ? environment_proxy(get.url) : std::optional(get.proxy);
  if (chosen) {
    if (*chosen == DIRECT) return choice;
    std::string server = *chosen;
    if (server.starts_with("http://")) server.erase(0, 7);
    if (server.find("://") != std::string::npos) return make_error("WinHTTP cannot use the proxy " + *chosen);
    server = server.substr(0, server.find('/'));
    std::optional<std::wstring> wide = os::windows::wide_from_utf8(server);
    if (!wide) return make_error("the proxy is not UTF-8");
    choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    choice.name = *wide;
    return choice;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&settings)) {
    if (settings.lpszProxy != nullptr) {
      choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      choice.name = settings.lpszProxy;
      if (settings.lpszProxyBypass != nullptr) choice.bypass = settings.lpszProxyBypass;
    }
    if (settings.fAutoDetect || settings.lpszAutoConfigUrl != nullptr) {
      choice.automatic = true;
      if (settings.lpszAutoConfigUrl != nullptr) choice.script = settings.lpszAutoConfigUrl;
    }
    GlobalFree(settings.lpszProxy);
    GlobalFree(settings.lpszProxyBypass);
    GlobalFree(settings.lpszAutoConfigUrl);
  }
  return choice;
}

// The proxy of a configuration script or of automatic detection, for this URL. This call
// cannot be interrupted; the watchdog still ends the request at its deadline.
void apply_automatic_proxy(HINTERNET session, HINTERNET request, const ProxyChoice& choice, const std::wstring& url) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (choice.script.empty()) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = choice.script.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
    GlobalFree(info.lpszProxy);
    GlobalFree(info.lpszProxyBypass);
  }
}

// Ends the request when the caller stops or the deadline passes, by closing its handle.
class Watchdog {
 public:
  Watchdog(std::stop_token caller, std::optional<std::chrono::milliseconds> deadline)
      : relay_(std::move(caller), [this] { cancel_.request_stop(); }) {
    if (deadline) {
      timer_ = std::jthread([this, limit = *deadline](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, done, limit, [] { return false; }) && !done.stop_requested()) {
          timed_out_ = true;
          cancel_.request_stop();
        }
      });
    }
  }

  // Closes `request` as soon as a stop comes, and at once if it has come already.
  void guard(HINTERNET request) {
    closer_.emplace(cancel_.get_token(), [this, request] { close_handle(request); });
  }

  // Closes the request handle once, whoever comes first: the watchdog, the certificate check
  // or the end of the request.
  void close_handle(HINTERNET request) {
    std::lock_guard lock(mutex_);
    if (!closed_) WinHttpCloseHandle(request);
    closed_ = true;
  }

  // The end of the request: no stop can close it after this.
  void close(HINTERNET request) {
    closer_.reset();
    close_handle(request);
  }

  bool stopped() const { return cancel_.stop_requested() && !timed_out_; }
  bool timed_out() const { return timed_out_; }

 private:
  std::stop_source cancel_;
  std::stop_callback<std::function<void()>> relay_;
  std::optional<std::stop_callback<std::function<void()>>> closer_;
  std::mutex mutex_;
  bool closed_ = false;
  std::atomic<bool> timed_out_{false};
  std::jthread timer_;
};

struct VerifyContext {
  const std::function<bool(HINTERNET)>* verify = nullptr;
  Watchdog* watchdog = nullptr;
  bool refused = false;
};

void CALLBACK status_cb(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  auto* verify = reinterpret_cast<VerifyContext*>(context);
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || verify == nullptr || verify->verify == nullptr) return;
  // On a plain http hop of a redirect there is no certificate to check.
  DWORD flags = 0;
  DWORD size = sizeof flags;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, &size) || (flags & SECURITY_FLAG_SECURE) == 0) {
    return;
  }
  if (!(*verify->verify)(request)) {
    verify->refused = true;
    verify->watchdog->close_handle(request);
  }
}

}  // namespace

Result<WinHttpAnswer> winhttp_get(const WinHttpGet& get, std::stop_token stop) {
  std::optional<std::wstring> url = os::windows::wide_from_utf8(get.url);
  if (!url) return make_error("the URL is not UTF-8");
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = DWORD(-1);
  parts.dwUrlPathLength = DWORD(-1);
  parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url->c_str(), DWORD(url->size()), 0, &parts)) return winhttp_error(GetLastError());
  const bool https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  if (get.https_only && !https) return make_error("only https is allowed");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Result<ProxyChoice> proxy = proxy_for(get);
  if (!proxy) return proxy.error();
  Watchdog watchdog(stop, get.deadline);

  // No agent name: the request carries no User-Agent header.
  InternetHandle session{WinHttpOpen(nullptr, proxy->access,
                                     proxy->name.empty() ? WINHTTP_NO_PROXY_NAME : proxy->name.c_str(),
                                     proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(), 0)};
  if (session.handle == nullptr) return winhttp_error(GetLastError());
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    // Windows before 11 has no TLS 1.3 in WinHTTP: TLS 1.2 alone then.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.handle, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      return winhttp_error(GetLastError());
    }
  }
  const int phase = get.deadline ? int(get.deadline->count()) : 30000;
  WinHttpSetTimeouts(session.handle, phase, phase, phase, get.receive_timeout_ms != 0 ? int(get.receive_timeout_ms) : phase);

  InternetHandle connection{WinHttpConnect(session.handle, host.c_str(), parts.nPort, 0)};
  if (connection.handle == nullptr) return winhttp_error(GetLastError());
  LPCWSTR accept[] = {L"*/*", nullptr};
  HINTERNET request = WinHttpOpenRequest(connection.handle, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, accept,
                                         https ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return winhttp_error(GetLastError());
  watchdog.guard(request);

  bool ok = true;
  auto set = [&](DWORD option, DWORD value) {
    ok = ok && WinHttpSetOption(request, option, &value, sizeof value);
  };
  set(WINHTTP_OPTION_REDIRECT_POLICY, get.follow_https_to_http ? WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS
                                                               : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP);
  set(WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, get.max_redirects);
  set(WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
  set(WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  VerifyContext verify{get.verify_server ? &get.verify_server : nullptr, &watchdog};
  if (get.verify_server) {
    // The chain is checked by verify_server against its own roots instead of the system's.
    set(WINHTTP_OPTION_SECURITY_FLAGS, SECURITY_FLAG_IGNORE_UNKNOWN_CA);
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&verify);
    ok = ok && WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    ok = ok && WinHttpSetStatusCallback(request, status_cb, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) !=
                   WINHTTP_INVALID_STATUS_CALLBACK;
  }
  if (!ok) {
    const DWORD code = GetLastError();
    watchdog.close(request);
    return winhttp_error(code);
  }
  if (proxy->automatic) apply_automatic_proxy(session.handle, request, *proxy, *url);

  Result<WinHttpAnswer> answer = WinHttpAnswer{};
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request, nullptr)) {
    answer = winhttp_error(GetLastError());
  } else {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      answer = winhttp_error(GetLastError());
    } else {
      answer->status = long(status);
    }
    // A length announced above the limit is refused before the body is read.
    DWORD length = 0;
    size = sizeof length;
    if (answer && get.read_body &&
        WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
        length > get.max_body) {
      answer = make_error("the answer is larger than " + std::to_string(get.max_body) + " bytes");
    }
    std::vector<char> buffer(1 << 16);
    while (answer && get.read_body) {
      DWORD got = 0;
      if (!WinHttpReadData(request, buffer.data(), DWORD(buffer.size()), &got)) {
        answer = winhttp_error(GetLastError());
        break;
      }
      if (got == 0) break;
      if (answer->body.size() + got > get.max_body) {
        answer = make_error("the answer is larger than " + std::to_string(get.max_body) + " bytes");
        break;
      }
      answer->body.append(buffer.data(), got);
    }
  }
  watchdog.close(request);
  if (watchdog.stopped()) return make_error(std::string(WINHTTP_STOPPED));
  if (watchdog.timed_out()) return make_error("the request took longer than its time limit");
  if (verify.refused) return make_error("the server's certificate is not trusted");
  return answer;
}

}  // namespace tamvero::net
