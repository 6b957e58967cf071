#include "shell/bridge.hpp"

#include <sodium.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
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

void set_badge(Windows& windows, const std::string& window_label, const Json& args, const Reply& reply) {
  Window* window = windows.find_window(window_label);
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

// Builds a document as nlohmann's own reader does, but gives up as soon as the nesting goes
// deeper than max_depth, so that no later copy or walk of the value can run out of stack.
class DepthLimitedReader : public nlohmann::json_sax<Json> {
 public:
  DepthLimitedReader(Json& result, std::size_t max_depth) : dom_(result, false), max_depth_(max_depth) {}
  bool too_deep() const { return too_deep_; }

  bool null() override { return dom_.null(); }
  bool boolean(bool value) override { return dom_.boolean(value); }
  bool number_integer(number_integer_t value) override { return dom_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return dom_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return dom_.number_float(value, text); }
  bool string(string_t& value) override { return dom_.string(value); }
  bool binary(binary_t& value) override { return dom_.binary(value); }
  bool start_object(std::size_t size) override { return enter() && dom_.start_object(size); }
  bool key(string_t& value) override { return dom_.key(value); }
  bool end_object() override {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) override { return enter() && dom_.start_array(size); }
  bool end_array() override {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) override {
    return dom_.parse_error(position, token, error);
  }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

enum class ReadFailure { malformed, too_deep };

std::optional<ReadFailure> read_limited(std::string_view text, std::size_t max_depth, Json& out) {
  DepthLimitedReader reader(out, max_depth);
  if (Json::sax_parse(text, &reader, Json::input_format_t::json, true, false)) return std::nullopt;
  return reader.too_deep() ? ReadFailure::too_deep : ReadFailure::malformed;
}

// Arguments of a command: one JSON value (the commands read objects), nested at most
// MAX_ARGUMENT_DEPTH levels.
Result<Json> parse_arguments(std::string_view command, std::string_view text) {
  Json args;
  if (auto failure = read_limited(text, MAX_ARGUMENT_DEPTH, args)) {
    return make_error("invalid args for command `" + std::string(command) + "`: " +
                      (*failure == ReadFailure::too_deep
                           ? "nested deeper than " + std::to_string(MAX_ARGUMENT_DEPTH) + " levels"
                           : std::string("not JSON")));
  }
  return args;
}

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  const auto newline = text.find('\n');
  Json header;
  if (newline == std::string_view::npos || read_limited(text.substr(0, newline), 1, header) ||
      !header.is_object() || !header.contains("origin") || !header["origin"].is_string() ||
      !header.contains("command") || !header["command"].is_string()) {
    return make_error("malformed bridge message");
  }
  return BridgeMessage{header["origin"].get<std::string>(), header["command"].get<std::string>(),
                       text.substr(newline + 1)};
}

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

void Bridge::handle(MainThread& main_thread, Windows& windows, BridgeCall call) const {
  // The message is "<secret>:<header>\n<args>". Without the secret the caller is not the
  // top-level document that the bridge script was injected into: a frame, most likely.
  const std::string_view message = call.message;
  const auto colon = message.find(':');
  if (colon != secret_.size() ||
      sodium_memcmp(message.data(), secret_.data(), secret_.size()) != 0) {
    call.reply(make_error("call refused: only the top-level document of the main window may call the shell"));
    return;
  }
  auto parsed = parse_bridge_message(message.substr(colon + 1));
  if (!parsed) {
    call.reply(parsed.error());
    return;
  }
  const BridgeMessage& header = *parsed;
  // The name, then the caller's right to it, before the arguments are even read.
  if (!is_shell_command(header.command)) {
    call.reply(make_error("command " + header.command + " not found"));
    return;
  }
  // The caller is the document that sent the message, as its own script saw it at its start:
  // by the time the message is handled the window may already show another page.
  if (!command_permitted(call.window_label, header.origin, header.command)) {
    call.reply(make_error("command " + header.command + " not allowed on this page"));
    return;
  }
  auto args = parse_arguments(header.command, header.args);
  if (!args) {
    call.reply(args.error());
    return;
  }
  if (header.command == "set_badge") {
    set_badge(windows, call.window_label, *args, call.reply);
  } else {
    retry_portal(main_thread, windows, call.window_label, probe_, [reply = std::move(call.reply)](Result<void> result) {
      reply(result ? Result<std::string>(std::string(JSON_NULL)) : Result<std::string>(result.error()));
    });
  }
}

}  // namespace tamvero
