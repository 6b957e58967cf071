// A set of local HTTPS servers for the probe's and the updater client's tests and benchmark,
// from the host the test runner started (probe_server.py, a CTest fixture): the program asks
// the host for servers of its own, which stop when it lets go of them. Free of gtest so that
// the benchmark can share it; the same on Linux and under wine.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/os/system.hpp"

namespace tamvero::net::testing {

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) put(name, value);
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) saved_[name] = os::environment(name);
    put(name, value);
  }

  // The machine's own proxy settings would turn every case into a proxy case.
  void unset_proxies() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      set(name, std::nullopt);
    }
  }

 private:
  static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value removes the variable, from the C runtime's copy and the process's alike.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
#endif
  }

  std::map<std::string, std::optional<std::string>> saved_;
};

class ProbeServer {
 public:
  // Asks the host in state_dir (the fixture's, by default) for a set of servers; ok() is false
  // if none came within the deadline, and error() says why.
  explicit ProbeServer(const std::filesystem::path& state_dir = TAMVERO_PROBE_SERVERS_DIR) { start(state_dir); }

  ~ProbeServer() { close_control(); }

  ProbeServer(const ProbeServer&) = delete;
  ProbeServer& operator=(const ProbeServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::filesystem::path& dir() const { return dir_; }

  int port(const char* name) const { return ports_.value(name, 0); }
  // An address on the server with the trusted leaf for "localhost".
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port("https")) + path;
  }
  // PEM text of the root that signed the "https" server's leaf.
  std::string root_pem() const { return read_text(dir_ / "ca.pem"); }
  // The same root in DER.
  std::string root_der() const { return read_text(dir_ / "ca.der"); }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket NO_SOCKET = INVALID_SOCKET;
  static void close_socket(Socket s) { closesocket(s); }
#else
  using Socket = int;
  static constexpr Socket NO_SOCKET = -1;
  static void close_socket(Socket s) { ::close(s); }
#endif

  void start(const std::filesystem::path& state_dir) {
    const auto host = nlohmann::json::parse(read_text(state_dir / "host.json"), nullptr, false);
    if (!host.is_object() || !host.contains("control")) {
      error_ = "no server host in " + state_dir.string() +
               ": ctest starts it (fixture probe_servers), or run tests/unit/net/probe_server.py start " +
               state_dir.string();
      return;
    }
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      error_ = "WSAStartup failed";
      return;
    }
#endif
    control_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(host["control"].get<int>()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (control_ == NO_SOCKET || connect(control_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      error_ = "the server host does not answer";
      return;
    }
    // The host makes the servers at once; 30 s is for a machine under load.
#ifdef _WIN32
    DWORD limit = 30000;
#else
    timeval limit{30, 0};
#endif
    setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    std::string line;
    char c = 0;
    while (recv(control_, &c, 1, 0) == 1 && c != '\n') line += c;
    auto set = nlohmann::json::parse(line, nullptr, false);
    if (!set.is_object() || !set.contains("dir") || !set.contains("https")) {
      error_ = "the server host gave no servers: " + line;
      return;
    }
    dir_ = std::filesystem::path(set["dir"].get<std::string>());
    ports_ = std::move(set);
  }

  void close_control() {
    if (control_ == NO_SOCKET) return;
    close_socket(control_);
    control_ = NO_SOCKET;
#ifdef _WIN32
    WSACleanup();
#endif
  }

  std::filesystem::path dir_;
  std::string error_;
  nlohmann::json ports_;
  Socket control_ = NO_SOCKET;
};

}  // namespace tamvero::net::testing
