// Starts tamvero-net, the program beside the shell's module that makes the shell's own
// requests, and reads its answer (its protocol is described in src/net_helper/net_helper.cpp).
#include "gtk/gtk_requests.hpp"

#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "gtk/gerror.hpp"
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

// Runs the helper with arguments and waits for it. A stop ends it and answers the stop.
Result<Answer> run_helper(std::initializer_list<std::string> arguments, std::stop_token stop) {
  static const std::string program = helper_path();
  std::vector<const gchar*> argv{program.c_str()};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  GError* error = nullptr;
  // Standard input is a pipe that gives nothing; standard error stays the shell's, for log lines.
  GSubprocess* process = g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                                        G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                                           &error);
  if (process == nullptr) {
    return make_error(std::string(NOT_STARTED) + gtk::take_error(error, "no reason given").message);
  }
  GCancellable* cancellable = g_cancellable_new();
  GBytes* output = nullptr;
  gboolean communicated = FALSE;
  {
    std::stop_callback cancel(stop, [cancellable] { g_cancellable_cancel(cancellable); });
    GBytes* nothing = g_bytes_new_static("", 0);
    communicated = g_subprocess_communicate(process, nothing, cancellable, &output, nullptr, &error);
    g_bytes_unref(nothing);
  }
  Answer answer;
  if (communicated) {
    answer.finished = g_subprocess_get_if_exited(process);
    answer.exit_status = answer.finished ? g_subprocess_get_exit_status(process) : -1;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(output, &size));
    if (data != nullptr) answer.output.assign(data, size);
    g_bytes_unref(output);
  } else {
    g_clear_error(&error);
    g_subprocess_force_exit(process);
    g_subprocess_wait(process, nullptr, nullptr);
  }
  g_object_unref(cancellable);
  g_object_unref(process);
  if (!communicated) return make_error(std::string(net::UPDATE_TRANSFER_STOPPED));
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
