#include "shell/bridge.hpp"

#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/embedded.hpp"
#include "policy/permissions.hpp"
#include "shell/retry.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;
using Reply = std::function<void(Result<std::string>)>;

constexpr std::string_view SECRET_PLACEHOLDER = "@BRIDGE_SECRET@";
constexpr std::string_view JSON_NULL = "null";

bool is_shell_command(std::string_view command) {
  return command == "set_badge" || command == "retry";
}

Error argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                    "`: " + std::string(reason));
}

// `count` must be written as a plain unsigned integer that fits 32 bits: nlohmann reads
// a fraction or an exponent as a float and a sign as a signed integer, so only
// number_unsigned can qualify.
Result<std::uint32_t> badge_count_argument(const Json& args) {
  if (!args.is_object() || !args.contains("count")) {
    return argument_error("set_badge", "count", "missing required key");
  }
  const Json& count = args["count"];
  if (!count.is_number_unsigned() || count.get<std::uint64_t>() > 0xFFFFFFFFull) {
    return argument_error("set_badge", "count", "expected an unsigned 32-bit integer");
  }
  return std::uint32_t(count.get<std::uint64_t>());
}

void set_badge(Desktop& desktop, const std::string& window_label, const Json& args,
               const Reply& reply) {
  Window* window = desktop.find_window(window_label);
  if (window == nullptr) {
    reply(make_error("no calling window"));
    return;
  }
  auto count = badge_count_argument(args);
  if (!count) {
    reply(count.error());
    return;
  }
  auto set = window->set_badge_count(badge_value(*count));
  reply(set ? Result<std::string>(std::string(JSON_NULL)) : Result<std::string>(set.error()));
}

// Probes the portal off the main thread and, when it answers, moves the calling window to
// the dashboard. Several retries may run at once; they share nothing.
void retry(Desktop& desktop, const std::string& window_label, const PortalProbe& probe,
           Reply reply) {
  if (desktop.find_window(window_label) == nullptr) {
    reply(make_error("no calling window"));
    return;
  }
  desktop.run_in_background([&desktop, window_label, probe, reply = std::move(reply)] {
    auto navigate = [&desktop, &window_label](std::string_view url) {
      // Windows live on the main thread: hop there and wait for the request's answer.
      std::promise<Result<void>> answer;
      auto answered = answer.get_future();
      desktop.post_to_main([&desktop, &window_label, &answer, target = std::string(url)] {
        Window* window = desktop.find_window(window_label);
        answer.set_value(window ? window->navigate(target)
                                : Result<void>(make_error("no calling window")));
      });
      return answered.get();
    };
    auto result = retry_portal(probe, navigate);
    reply(result ? Result<std::string>(std::string(JSON_NULL)) : Result<std::string>(result.error()));
  });
}

}  // namespace

std::optional<std::int64_t> badge_value(std::uint32_t count) {
  if (count == 0) return std::nullopt;
  return std::min<std::int64_t>(count, 9999);
}

std::string new_bridge_secret() {
  if (sodium_init() < 0) std::abort();  // no secure random source: nothing is safe to run
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

Bridge::Bridge(std::string secret, PortalProbe probe)
    : secret_(std::move(secret)), probe_(std::move(probe)) {}

std::string Bridge::page_script() const {
  std::string script(embedded::bridge_script());
  auto at = script.find(SECRET_PLACEHOLDER);
  assert(at != std::string::npos);
  script.replace(at, SECRET_PLACEHOLDER.size(), secret_);
  return script;
}

void Bridge::handle(Desktop& desktop, BridgeCall call) const {
  // The message is "<secret>:<json>". Without the secret the caller is not the top-level
  // document that the bridge script was injected into: a frame, most likely.
  const std::string& message = call.message;
  const auto colon = message.find(':');
  if (colon != secret_.size() ||
      sodium_memcmp(message.data(), secret_.data(), secret_.size()) != 0) {
    call.reply(make_error("call refused: only the top-level document of the main window may call the shell"));
    return;
  }
  Json parsed = Json::parse(std::string_view(message).substr(colon + 1), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("command") ||
      !parsed["command"].is_string()) {
    call.reply(make_error("malformed bridge message"));
    return;
  }
  const std::string command = parsed["command"].get<std::string>();
  const Json args = parsed.contains("args") ? parsed["args"] : Json::object();

  if (!is_shell_command(command)) {
    call.reply(make_error("command " + command + " not found"));
    return;
  }
  if (!command_permitted(call.window_label, call.page_url, command)) {
    call.reply(make_error("command " + command + " not allowed on this page"));
    return;
  }
  if (command == "set_badge") {
    set_badge(desktop, call.window_label, args, call.reply);
  } else {
    retry(desktop, call.window_label, probe_, std::move(call.reply));
  }
}

}  // namespace tamvero
