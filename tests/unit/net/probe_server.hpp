// Starts probe_server.py (local HTTPS servers for the probe and the updater's client) for a
// test or a benchmark and stops it again. Free of gtest so that the benchmark can share it.
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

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
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  // The machine's own proxy settings would turn every case into a proxy case.
  void unset_proxies() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      set(name, std::nullopt);
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class ProbeServer {
 public:
  // Starts the servers in a fresh sandbox directory; ok() is false if they did not come up
  // within the deadline, and error() says why.
  ProbeServer() {
    char dir_template[] = "/tmp/tamvero-probe-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
      error_ = "mkdtemp failed";
      return;
    }
    dir_ = dir_template;
    start();
  }

  ~ProbeServer() {
    if (to_child_ >= 0) close(to_child_);
    if (from_child_ >= 0) close(from_child_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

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
  void start() {
    int in_pipe[2];
    int out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) {
      error_ = "pipe failed";
      return;
    }
    const std::string script = std::string(TAMVERO_SOURCE_DIR) + "/tests/unit/net/probe_server.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_pipe[0], STDIN_FILENO);
      dup2(out_pipe[1], STDOUT_FILENO);
      close(in_pipe[1]);
      close(out_pipe[0]);
      execlp("python3", "python3", script.c_str(), dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (pid_ < 0) {
      error_ = "fork failed";
      return;
    }
    const std::string line = read_line(std::chrono::seconds(30));
    auto ports = nlohmann::json::parse(line, nullptr, false);
    if (!ports.is_object() || ports.contains("error") || !ports.contains("https")) {
      error_ = "probe_server.py did not start: " + line;
      return;
    }
    ports_ = std::move(ports);
  }

  std::string read_line(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    char c = 0;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return line;
      pollfd fd{from_child_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return line;
      if (read(from_child_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  std::filesystem::path dir_;
  std::string error_;
  nlohmann::json ports_;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

}  // namespace tamvero::net::testing
