// Starts tamvero-net, the program beside the shell's module that makes the shell's own
// requests, and reads its answer (its protocol is described in src/net_helper/net_helper.cpp).
#include "gtk/gtk_requests.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "net/update_client.hpp"

namespace tamvero {

namespace {

constexpr char HELPER_NAME[] = "tamvero-net";
constexpr std::string_view NOT_STARTED = "ağ yardımcısı başlatılamadı: ";

// Found beside this module's file (links resolved, as a test tree may link to the module): in a
// build folder and in an installed tree both live in the same folder.
std::string helper_path() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&helper_path), &info) == 0 || info.dli_fname == nullptr) return HELPER_NAME;
  char* module = realpath(info.dli_fname, nullptr);
  gchar* folder = g_path_get_dirname(module != nullptr ? module : info.dli_fname);
  gchar* path = g_build_filename(folder, HELPER_NAME, nullptr);
  std::string result = path;
  g_free(path);
  g_free(folder);
  free(module);
  return result;
}

struct Answer {
  bool finished = false;   // the process ended by itself
  int exit_status = -1;    // when it did
  std::string output;
};

// Wakes a wait on the helper's output when the shell stops: the read end of a pipe that the
// stop callback closes the write end of.
class StopPipe {
 public:
  explicit StopPipe(const std::stop_token& stop) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    write_end_ = fds[1];
    callback_.emplace(stop, [this] { close_write_end(); });
  }
  ~StopPipe() {
    callback_.reset();
    close_write_end();
    if (read_end_ >= 0) close(read_end_);
  }
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;
  bool ready() const { return read_end_ >= 0; }
  int fd() const { return read_end_; }

 private:
  void close_write_end() {
    const int fd = write_end_.exchange(-1);
    if (fd >= 0) close(fd);
  }
  int read_end_ = -1;
  std::atomic<int> write_end_{-1};
  std::optional<std::stop_callback<std::function<void()>>> callback_;
};

// Waits until fd has something to read (or its end came), or the stop; false on the stop.
bool wait_readable(int fd, const StopPipe& stop) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) >= 0) return fds[1].revents == 0;
    if (errno != EINTR) return true;  // the read that follows reports it
  }
}

// Runs the helper with arguments and waits for it. A stop ends it and answers the stop.
// Started with posix_spawn, which shares this process's memory until the helper's program
// replaces it: a copy of the whole process (GLib's spawning makes one) would stall the display's
// and the engine's start, which the first probe runs beside. Standard input gives nothing,
// standard error stays the shell's (for log lines), no other descriptor of the shell's goes along.
Result<Answer> run_helper(std::initializer_list<std::string> arguments, std::stop_token stop) {
  static const std::string program = helper_path();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  StopPipe stopped(stop);
  int out[2];
  if (!stopped.ready() || pipe2(out, O_CLOEXEC) != 0) return make_error(std::string(NOT_STARTED) + g_strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The thread that starts it may have signals blocked; the helper's program expects none.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (failed != 0) {
    close(out[0]);
    return make_error(std::string(NOT_STARTED) + program + ": " + g_strerror(failed));
  }

  Answer answer;
  bool ended = false;  // its output ended, so it has ended or is about to
  char buffer[16384];
  while (wait_readable(out[0], stopped)) {
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got > 0) {
      answer.output.append(buffer, std::size_t(got));
    } else if (got == 0 || errno != EINTR) {
      ended = true;
      break;
    }
  }
  close(out[0]);
  if (ended) {
    // Its output ends as it ends; should it linger, the stop still ends it.
    const int exited = int(syscall(SYS_pidfd_open, pid, 0));
    if (exited >= 0) {
      ended = wait_readable(exited, stopped);
      close(exited);
    }
  }
  // On a stop the helper is ended here, never waited on.
  const bool given_up = !ended || stop.stop_requested();
  if (given_up) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (given_up) return make_error(std::string(net::UPDATE_TRANSFER_STOPPED));
  answer.finished = WIFEXITED(status);
  answer.exit_status = answer.finished ? WEXITSTATUS(status) : -1;
  return answer;
}

class HelperUpdateHttp final : public UpdateHttp {
 public:
  explicit HelperUpdateHttp(std::stop_token stop) : stop_(std::move(stop)) {}

  Result<HttpResponse> get(const std::string& url) override {
    Result<Answer> answer = run_helper({"fetch", url, std::to_string(UPDATE_BODY_LIMIT)}, stop_);
    if (!answer) return answer.error();
    if (stop_.stop_requested()) return make_error(std::string(net::UPDATE_TRANSFER_STOPPED));
    if (!answer->finished || answer->exit_status > 1) return make_error("the request's process ended without an answer");
    if (answer->exit_status == 1) return make_error(std::move(answer->output));
    const std::size_t line_end = answer->output.find('\n');
    if (line_end == std::string::npos) return make_error("the request's process gave no status");
    HttpResponse response;
    response.status = std::strtol(answer->output.substr(0, line_end).c_str(), nullptr, 10);
    answer->output.erase(0, line_end + 1);
    response.body = std::move(answer->output);
    return response;
  }

 private:
  std::stop_token stop_;
};

}  // namespace

bool probe_portal_apart(const std::string& url, std::stop_token stop) {
  Result<Answer> answer = run_helper({"probe", url}, stop);
  if (!answer && !stop.stop_requested()) log_line(answer.error().message);
  return answer && answer->finished && answer->exit_status == 0 && !stop.stop_requested();
}

std::unique_ptr<UpdateHttp> make_update_http(std::stop_token stop) {
  return std::make_unique<HelperUpdateHttp>(std::move(stop));
}

}  // namespace tamvero
