#include "store/json_file.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "core/os/files.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;

// Collects the top-level members or elements of a record and skips the content of nested
// values, so an unknown member costs no memory however large it is. Returning false from
// any callback stops the parse and makes sax_parse return false.
class RecordShapeReader final : public nlohmann::json_sax<Json> {
 public:
  RecordShape shape;
  std::string failure = "malformed JSON";

  bool null() override { return scalar({RecordValue::Kind::null, {}}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t) override { return scalar({}); }
  bool number_unsigned(number_unsigned_t) override { return scalar({}); }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  bool string(string_t& text) override { return scalar({RecordValue::Kind::string, std::move(text)}); }
  bool binary(binary_t&) override { return scalar({}); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failure = error.what();
    return false;
  }

 private:
  bool scalar(RecordValue value) {
    if (depth_ == 0) {
      failure = "the top-level value is neither an object nor an array";
      return false;
    }
    if (depth_ == 1) add(std::move(value));
    return true;
  }

  bool open(bool is_array) {
    if (depth_ == 0) {
      shape.is_array = is_array;
    } else if (depth_ == 1) {
      add({});
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  void add(RecordValue value) {
    if (shape.is_array) {
      shape.elements.push_back(std::move(value));
    } else {
      shape.members.emplace_back(std::move(key_), std::move(value));
    }
  }

  std::size_t depth_ = 0;
  std::string key_;
};

// nlohmann checks UTF-8 only while it writes. Writing once with invalid sequences dropped and
// once with them replaced by U+FFFD gives the same text exactly when there are none, so the
// strict writer (which would throw) is never reached with bad input.
std::optional<std::string> json_string_literal(std::string_view text) {
  const Json value = std::string(text);
  std::string dropped = value.dump(-1, ' ', false, Json::error_handler_t::ignore);
  if (dropped != value.dump(-1, ' ', false, Json::error_handler_t::replace)) return std::nullopt;
  return dropped;
}

}  // namespace

Result<RecordShape> read_record_shape(std::string_view bytes) {
  // nlohmann skips a UTF-8 byte-order mark at the start of its input; JSON text exchanged
  // between systems must not carry one, and the stores treat such a file as unreadable.
  if (bytes.starts_with("\xEF\xBB\xBF")) return make_error("the file starts with a byte-order mark");
  // nlohmann also takes a NUL byte as the end of its input. JSON text has no raw NUL anywhere
  // (inside a string it must be escaped), so one means the file is not JSON.
  if (bytes.find('\0') != std::string_view::npos) return make_error("the file contains a NUL byte");
  RecordShapeReader reader;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true)) {
    return make_error(reader.failure);
  }
  return std::move(reader.shape);
}

Result<std::string> format_record(std::span<const RecordMember> members, std::string_view invalid_utf8_error) {
  if (members.empty()) return std::string("{}");
  std::string text = "{";
  for (const RecordMember& member : members) {
    std::optional<std::string> name = json_string_literal(member.name);
    std::optional<std::string> value = json_string_literal(member.value);
    if (!name || !value) return make_error(std::string(invalid_utf8_error));
    text += text.size() == 1 ? "\n  " : ",\n  ";
    text += *name + ": " + *value;
  }
  text += "\n}";
  return text;
}

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  return os::read_regular_file(file, MAX_RECORD_FILE_SIZE, "the file is larger than 1 MiB");
}

Result<void> create_parent_directories(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::filesystem::create_directories(parent, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  return os::replace_file_contents(file, bytes);
}

}  // namespace tamvero
