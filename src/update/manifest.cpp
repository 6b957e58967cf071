#include "update/manifest.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "core/os/system.hpp"
#include "update/version.hpp"

namespace tamvero::update {

namespace {

using Json = nlohmann::json;

// Where the reader is: the manifest object, the "platforms" object, one platform entry, or
// inside a value it skips.
enum class Frame { top, platforms, entry, skip };

// Streams the manifest and keeps only the members it knows, so an unknown member costs no
// memory however large it is. Returning false from a callback stops the parse.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  Manifest manifest;
  std::optional<std::string> version, name, pub_date;
  std::string failure = "malformed JSON";

  bool null() override { return scalar(nullptr); }
  bool boolean(bool) override { return scalar(nullptr, false); }
  bool number_integer(number_integer_t) override { return scalar(nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(nullptr, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, false); }
  bool binary(binary_t&) override { return scalar(nullptr, false); }
  bool string(string_t& text) override { return scalar(&text, false); }

  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }

  bool start_object(std::size_t) override {
    if (frames_.empty()) return push(Frame::top);
    switch (frames_.back()) {
      case Frame::top:
        if (key_ == "platforms") {
          if (!first_time(top_seen_, "platforms")) return false;
          manifest.platforms.emplace();
          return push(Frame::platforms);
        }
        if (is_top_text(key_)) return fail("\"" + key_ + "\" must be a string");
        return push(Frame::skip);
      case Frame::platforms: {
        if (!manifest.platforms->try_emplace(key_).second) return fail("a platform is given twice");
        entry_ = &manifest.platforms->find(key_)->second;
        entry_seen_.clear();
        return push(Frame::entry);
      }
      case Frame::entry:
        if (is_entry_text(key_)) return fail("a platform's \"" + key_ + "\" must be a string");
        return push(Frame::skip);
      case Frame::skip:
        return push(Frame::skip);
    }
    return false;
  }

  bool start_array(std::size_t) override {
    if (frames_.empty()) return fail("the manifest is not a JSON object");
    switch (frames_.back()) {
      case Frame::top:
        if (key_ == "platforms") return fail("\"platforms\" must be an object");
        if (is_top_text(key_)) return fail("\"" + key_ + "\" must be a string");
        break;
      case Frame::platforms:
        return fail("a platform entry must be an object");
      case Frame::entry:
        if (is_entry_text(key_)) return fail("a platform's \"" + key_ + "\" must be a string");
        break;
      case Frame::skip:
        break;
    }
    return push(Frame::skip);
  }

  bool end_object() override { return pop(); }
  bool end_array() override { return pop(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failure = error.what();
    return false;
  }

 private:
  static bool is_top_text(std::string_view key) {
    return key == "version" || key == "name" || key == "notes" || key == "pub_date" || key == "url" ||
           key == "signature";
  }
  static bool is_entry_text(std::string_view key) { return key == "url" || key == "signature"; }

  bool fail(std::string message) {
    failure = std::move(message);
    return false;
  }

  bool push(Frame frame) {
    frames_.push_back(frame);
    return true;
  }

  bool pop() {
    frames_.pop_back();
    return true;
  }

  bool first_time(std::set<std::string>& seen, const std::string& key) {
    if (seen.insert(key).second) return true;
    return fail("\"" + key + "\" is given twice");
  }

  // A scalar value: text is the string, or nullptr for any other scalar; is_null marks JSON
  // null, which leaves a known member absent.
  bool scalar(string_t* text, bool is_null = true) {
    if (frames_.empty()) return fail("the manifest is not a JSON object");
    const Frame frame = frames_.back();
    if (frame == Frame::skip) return true;
    if (frame == Frame::platforms) return fail("a platform entry must be an object");
    const bool known = frame == Frame::top ? is_top_text(key_) || key_ == "platforms" : is_entry_text(key_);
    if (!known) return true;
    if (!first_time(frame == Frame::top ? top_seen_ : entry_seen_, key_)) return false;
    if (is_null) return true;
    if (frame == Frame::top && key_ == "platforms") return fail("\"platforms\" must be an object");
    if (text == nullptr) {
      return fail((frame == Frame::entry ? "a platform's \"" : "\"") + key_ + "\" must be a string");
    }
    if (frame == Frame::entry) {
      (key_ == "url" ? entry_->url : entry_->signature) = std::move(*text);
    } else {
      top_field(key_) = std::move(*text);
    }
    return true;
  }

  std::optional<std::string>& top_field(std::string_view key) {
    if (key == "version") return version;
    if (key == "name") return name;
    if (key == "notes") return manifest.notes;
    if (key == "pub_date") return pub_date;
    if (key == "url") return manifest.top_level.url;
    return manifest.top_level.signature;
  }

  std::vector<Frame> frames_;
  std::string key_;
  std::set<std::string> top_seen_, entry_seen_;
  PackageRef* entry_ = nullptr;
};

bool read_digits(std::string_view& text, std::size_t count, int& value) {
  if (text.size() < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(count);
  return true;
}

bool read_char(std::string_view& text, std::string_view allowed) {
  if (text.empty() || allowed.find(text[0]) == std::string_view::npos) return false;
  text.remove_prefix(1);
  return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(int year, int month, int day) {
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

}  // namespace

Result<std::int64_t> parse_rfc3339(std::string_view text) {
  const Error invalid = make_error("\"pub_date\" is not an RFC 3339 date-time");
  int year, month, day, hour, minute, second;
  if (!read_digits(text, 4, year) || !read_char(text, "-") || !read_digits(text, 2, month) ||
      !read_char(text, "-") || !read_digits(text, 2, day) || !read_char(text, "Tt") ||
      !read_digits(text, 2, hour) || !read_char(text, ":") || !read_digits(text, 2, minute) ||
      !read_char(text, ":") || !read_digits(text, 2, second)) {
    return invalid;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return invalid;
  }
  if (read_char(text, ".")) {
    int digit;
    if (!read_digits(text, 1, digit)) return invalid;
    while (read_digits(text, 1, digit)) {
    }
  }
  int offset_minutes = 0;
  if (!read_char(text, "Zz")) {
    const bool negative = !text.empty() && text[0] == '-';
    int offset_hour, offset_minute;
    if (!read_char(text, "+-") || !read_digits(text, 2, offset_hour) || !read_char(text, ":") ||
        !read_digits(text, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return invalid;
    }
    offset_minutes = (negative ? -1 : 1) * (offset_hour * 60 + offset_minute);
  }
  if (!text.empty()) return invalid;
  // A leap second is the last second of its minute; counting it as :59 keeps the order.
  if (second == 60) second = 59;
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         std::int64_t(offset_minutes) * 60;
}

Result<Manifest> parse_manifest(std::string_view bytes) {
  // nlohmann skips a byte-order mark and stops at a NUL byte; neither belongs in JSON text.
  if (bytes.starts_with("\xEF\xBB\xBF")) return make_error("the manifest starts with a byte-order mark");
  if (bytes.find('\0') != std::string_view::npos) return make_error("the manifest contains a NUL byte");
  ManifestReader reader;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true)) {
    return make_error("invalid manifest: " + reader.failure);
  }
  Manifest manifest = std::move(reader.manifest);
  const std::optional<std::string>& version = reader.version ? reader.version : reader.name;
  if (!version) return make_error("invalid manifest: no \"version\"");
  manifest.version = std::string(without_leading_v(*version));
  if (!parse_semver(manifest.version)) return make_error("invalid manifest: the version is not a semantic version");
  if (reader.pub_date) {
    Result<std::int64_t> published = parse_rfc3339(*reader.pub_date);
    if (!published) return make_error("invalid manifest: " + published.error().message);
    manifest.pub_date = *published;
  }
  if (!manifest.platforms) {
    if (!manifest.top_level.url) return make_error("invalid manifest: no \"url\"");
    if (!manifest.top_level.signature) return make_error("invalid manifest: no \"signature\"");
  }
  return manifest;
}

std::vector<std::string> platform_keys(std::string_view installation_kind) {
  const std::string base(os::platform_base_key());
  if (installation_kind.empty()) return {base};
  return {base + "-" + std::string(installation_kind), base};
}

Result<std::optional<Offer>> offered_update(const Manifest& manifest, std::string_view current_version,
                                            std::string_view installation_kind) {
  const std::optional<SemVer> offered = parse_semver(manifest.version);
  const std::optional<SemVer> current = parse_semver(current_version);
  if (!offered) return make_error("invalid manifest: the version is not a semantic version");
  if (!current) return make_error("the running version is not a semantic version");
  if (compare_semver(*offered, *current) <= 0) return std::optional<Offer>();

  const PackageRef* package = &manifest.top_level;
  if (manifest.platforms) {
    package = nullptr;
    for (const std::string& key : platform_keys(installation_kind)) {
      if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
        package = &found->second;
        break;
      }
    }
    if (package == nullptr) return make_error("the manifest has no package for this platform");
    if (!package->url) return make_error("invalid manifest: the platform entry has no \"url\"");
    if (!package->signature) return make_error("invalid manifest: the platform entry has no \"signature\"");
  }
  return std::optional<Offer>(Offer{manifest.version, manifest.notes, *package->url, *package->signature});
}

}  // namespace tamvero::update
