// The basic URL parser of the URL Standard, as a state machine over the UTF-8 bytes of the
// input. Every byte of a non-ASCII code point is percent-encoded wherever such a code point
// is encoded at all, so working on bytes gives the same result as working on code points.
#include "url/url.hpp"

#include <cstddef>

#include "url/host.hpp"
#include "url/percent_encoding.hpp"

namespace tamvero {

using url_internal::append_percent_encoded;
using url_internal::ascii_lower;
using url_internal::EncodeSet;
using url_internal::is_ascii_alpha;
using url_internal::is_ascii_digit;

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts "C:" and "c|". Only the ':' form counts as normalized, and the path state rewrites '|'
// to ':' for the first segment of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// "C:", "C:/x" and "C:#f" qualify, but "C:x" does not, so such a file path is resolved against the
// base instead of replacing it.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Only `a` is lower-cased, so `b` must be given in lower case: iequals("%2E", "%2e") holds.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The cast keeps bytes 0x80 and up from counting, so leading or trailing non-ASCII text is never
// stripped.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The input as the parser sees it: valid UTF-8, without leading or trailing C0 controls and
// spaces, and without any tab or line feed or carriage return.
std::string prepare_input(std::string_view raw) {
  while (!raw.empty() && is_c0_control_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_control_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  bool ascii = true;
  for (char c : raw) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    out += c;
  }
  // Only input holding a non-ASCII byte goes through UTF-8 repair; ASCII is already valid.
  return ascii ? out : url_internal::utf8_decode_lossy(out);
}

enum class State {
  SCHEME_START,
  SCHEME,
  NO_SCHEME,
  SPECIAL_RELATIVE_OR_AUTHORITY,
  PATH_OR_AUTHORITY,
  RELATIVE,
  RELATIVE_SLASH,
  SPECIAL_AUTHORITY_SLASHES,
  SPECIAL_AUTHORITY_IGNORE_SLASHES,
  AUTHORITY,
  HOST,
  PORT,
  FILE,
  FILE_SLASH,
  FILE_HOST,
  PATH_START,
  PATH,
  OPAQUE_PATH,
  QUERY,
  FRAGMENT,
};

constexpr int EOF_CODE_POINT = -1;

}  // namespace

// Parses one input against an optional base, which it reads but does not own and which must
// outlive run(). run() starts from the pointer and URL as constructed and moves the URL out, so
// each parser gives one result.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  int c() const { return at(pointer_); }
  // Any position outside the input reads as EOF, including the -1 the scheme state sets before a
  // restart.
  int at(std::ptrdiff_t p) const {
    return p >= 0 && p < std::ptrdiff_t(input_.size()) ? static_cast<unsigned char>(input_[p])
                                                       : EOF_CODE_POINT;
  }
  // "remaining": the input after the current code point.
  bool remaining_starts_with(char ch) const { return at(pointer_ + 1) == ch; }
  std::string_view from_pointer() const {
    // Clamped at zero so that a negative pointer gives the whole input.
    return std::string_view(input_).substr(std::size_t(std::max<std::ptrdiff_t>(pointer_, 0)));
  }
  // Asked for every code point, so the answer is kept rather than recomputed.
  bool special() const { return special_; }
  // Every scheme change in the parser goes through here, which keeps special_ equal to
  // is_special_scheme(scheme_).
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }
  // Reads base_, so it is called only on branches that are reached with a base.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  // At '?' or '#', starts the query or the fragment and returns true.
  bool start_query_or_fragment(int ch, State& state) {
    if (ch == '?') {
      url_.query_ = std::string();
      state = State::QUERY;
      return true;
    }
    if (ch == '#') {
      url_.fragment_ = std::string();
      state = State::FRAGMENT;
      return true;
    }
    return false;
  }
  static Error failure(std::string why) { return make_error(std::move(why)); }

  std::string input_;
  const Url* base_;
  Url url_;
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;
};

// Each pass reads the byte at pointer_ and then advances. A state that moves pointer_ back by one
// hands the same byte to the next state. The end position is visited as EOF, and the loop stops
// only once a pass leaves pointer_ at or past the end.
Result<Url> UrlParser::run() {
  State state = State::SCHEME_START;
  std::string buffer;
  // These flags outlive a single state: they track the '@' and the ':' of the userinfo, and the
  // brackets in the host.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = std::ptrdiff_t(input_.size());

  for (;; ++pointer_) {
    const int ch = c();
    switch (state) {
      case State::SCHEME_START:
        if (is_ascii_alpha(ch)) {
          buffer += ascii_lower(char(ch));
          state = State::SCHEME;
        } else {
          state = State::NO_SCHEME;
          --pointer_;
        }
        break;

      case State::SCHEME:
        if (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer += ascii_lower(char(ch));
        } else if (ch == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme_ == "file") {
            state = State::FILE;
          } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
            state = State::SPECIAL_RELATIVE_OR_AUTHORITY;
          } else if (special()) {
            state = State::SPECIAL_AUTHORITY_SLASHES;
          } else if (remaining_starts_with('/')) {
            state = State::PATH_OR_AUTHORITY;
            ++pointer_;
          } else {
            // Anything else after the colon, as in "mailto:a@b", is an opaque path.
            url_.opaque_path_ = std::string();
            state = State::OPAQUE_PATH;
          }
        } else {
          // Not a scheme after all, as in "a/b": the whole input is read again from its first byte
          // without a scheme, since the loop raises -1 to 0.
          buffer.clear();
          state = State::NO_SCHEME;
          pointer_ = -1;
        }
        break;

      case State::NO_SCHEME:
        // Against a base with an opaque path only a fragment is allowed: "#x" with base "mailto:a"
        // gives "mailto:a#x".
        if (!base_ || (base_->has_opaque_path() && ch != '#')) {
          return failure("not an absolute URL and no usable base");
        } else if (base_->has_opaque_path() && ch == '#') {
          set_scheme(base_->scheme_);
          url_.path_ = base_->path_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::FRAGMENT;
        } else if (base_->scheme_ != "file") {
          state = State::RELATIVE;
          --pointer_;
        } else {
          state = State::FILE;
          --pointer_;
        }
        break;

      case State::SPECIAL_RELATIVE_OR_AUTHORITY:
        if (ch == '/' && remaining_starts_with('/')) {
          state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
          ++pointer_;
        } else {
          state = State::RELATIVE;
          --pointer_;
        }
        break;

      case State::PATH_OR_AUTHORITY:
        if (ch == '/') {
          state = State::AUTHORITY;
        } else {
          state = State::PATH;
          --pointer_;
        }
        break;

      case State::RELATIVE:
        // Apart from the slash case, the URL starts as the base minus its fragment, which is never
        // copied. Empty input therefore yields the base without its fragment.
        set_scheme(base_->scheme_);
        if (ch == '/' || (special() && ch == '\\')) {
          state = State::RELATIVE_SLASH;
        } else {
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (start_query_or_fragment(ch, state)) {
          } else if (ch != EOF_CODE_POINT) {
            url_.query_.reset();
            shorten_path();
            state = State::PATH;
            --pointer_;
          }
        }
        break;

      case State::RELATIVE_SLASH:
        // "/p" keeps the base's authority and replaces its path, while "//h" names a new host.
        if (special() && (ch == '/' || ch == '\\')) {
          state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
        } else if (ch == '/') {
          state = State::AUTHORITY;
        } else {
          copy_authority_from_base();
          state = State::PATH;
          --pointer_;
        }
        break;

      case State::SPECIAL_AUTHORITY_SLASHES:
        // Missing slashes are tolerated: "http:h" without an http base still reads "h" as the
        // host, because the decrement gives that byte back to the next state.
        state = State::SPECIAL_AUTHORITY_IGNORE_SLASHES;
        if (ch == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;

      case State::SPECIAL_AUTHORITY_IGNORE_SLASHES:
        if (ch != '/' && ch != '\\') {
          state = State::AUTHORITY;
          --pointer_;
        }
        break;

      case State::AUTHORITY:
        if (ch == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' of the whole userinfo splits it; later colons are encoded into
            // the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url_.password_ : url_.username_,
                                   std::string_view(&b, 1), EncodeSet::USERINFO);
          }
          buffer.clear();
        } else if (ch == EOF_CODE_POINT || ch == '/' || ch == '?' || ch == '#' ||
                   (special() && ch == '\\')) {
          if (at_sign_seen && buffer.empty()) return failure("credentials without a host");
          pointer_ -= std::ptrdiff_t(buffer.size()) + 1;
          buffer.clear();
          state = State::HOST;
        } else {
          buffer += char(ch);
        }
        break;

      case State::HOST:
        // Colons between '[' and ']' belong to the host, so "[::1]:80" is split only at the colon
        // after the ']'.
        if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) return failure("missing host");
          auto host = url_internal::parse_host(buffer, !special());
          // A host that parse_host rejects fails the whole parse with its error.
          if (!host) return host.error();
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::PORT;
        } else if (ch == EOF_CODE_POINT || ch == '/' || ch == '?' || ch == '#' ||
                   (special() && ch == '\\')) {
          --pointer_;
          // Only special schemes demand a non-empty host; for other schemes an empty buffer goes
          // to parse_host.
          if (special() && buffer.empty()) return failure("missing host");
          auto host = url_internal::parse_host(buffer, !special());
          if (!host) return host.error();
          url_.host_ = std::move(*host);
          buffer.clear();
          state = State::PATH_START;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer += char(ch);
        }
        break;

      case State::PORT:
        if (is_ascii_digit(ch)) {
          buffer += char(ch);
        } else if (ch == EOF_CODE_POINT || ch == '/' || ch == '?' || ch == '#' ||
                   (special() && ch == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + std::uint32_t(d - '0');
              // Checked after each digit, so the value is never more than 655359 when it fails.
              // "65536" fails, while "65535" is kept.
              if (port > 65535) return failure("port out of range");
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = std::uint16_t(port);
            }
            buffer.clear();
          }
          state = State::PATH_START;
          --pointer_;
        } else {
          return failure("invalid port");
        }
        break;

      case State::FILE:
        set_scheme("file");
        url_.host_ = std::string();
        if (ch == '/' || ch == '\\') {
          state = State::FILE_SLASH;
        } else if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (start_query_or_fragment(ch, state)) {
          } else if (ch != EOF_CODE_POINT) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state = State::PATH;
            --pointer_;
          }
        } else {
          state = State::PATH;
          --pointer_;
        }
        break;

      case State::FILE_SLASH:
        if (ch == '/' || ch == '\\') {
          state = State::FILE_HOST;
        } else {
          if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state = State::PATH;
          --pointer_;
        }
        break;

      case State::FILE_HOST:
        if (ch == EOF_CODE_POINT || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer)) {
            // The buffer is kept: the path state takes it as the drive letter.
            state = State::PATH;
          } else if (buffer.empty()) {
            url_.host_ = std::string();
            state = State::PATH_START;
          } else {
            auto host = url_internal::parse_host(buffer, !special());
            if (!host) return host.error();
            if (*host == "localhost") host->clear();
            url_.host_ = std::move(*host);
            buffer.clear();
            state = State::PATH_START;
          }
        } else {
          buffer += char(ch);
        }
        break;

      case State::PATH_START:
        // A special URL always enters the path, with one leading slash or backslash consumed here.
        // For other schemes at EOF the state stays PATH_START and the path stays empty.
        if (special()) {
          state = State::PATH;
          if (ch != '/' && ch != '\\') --pointer_;
        } else if (start_query_or_fragment(ch, state)) {
        } else if (ch != EOF_CODE_POINT) {
          state = State::PATH;
          if (ch != '/') --pointer_;
        }
        break;

      case State::PATH: {
        const bool slash = ch == '/' || (special() && ch == '\\');
        if (ch == EOF_CODE_POINT || slash || ch == '?' || ch == '#') {
          // Runs on the encoded buffer. PATH does not encode '.' or '%', so "%2E" is still
          // matched.
          if (is_double_dot_segment(buffer)) {
            shorten_path();
            // At the end, a ".." or "." leaves an empty last segment, so "/a/b/.." and "/a/." both
            // give "/a/". When a slash follows, ".." only drops a segment and "." adds nothing.
            if (!slash) url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            url_.path_.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer)) {
              // A drive letter as the first segment of a file path is written with ':', so "C|"
              // becomes "C:".
              buffer[1] = ':';
            }
            url_.path_.push_back(std::move(buffer));
          }
          buffer.clear();
          // After a slash or at EOF this does nothing, and the state stays PATH.
          start_query_or_fragment(ch, state);
        } else {
          const char b = char(ch);
          append_percent_encoded(buffer, std::string_view(&b, 1), EncodeSet::PATH);
        }
        break;
      }

      case State::OPAQUE_PATH:
        if (start_query_or_fragment(ch, state)) {
        } else if (ch == ' ') {
          // A space right before the query or fragment is kept visible so that it is not
          // lost as trailing space when the URL is parsed again.
          if (remaining_starts_with('?') || remaining_starts_with('#')) {
            *url_.opaque_path_ += "%20";
          } else {
            *url_.opaque_path_ += ' ';
          }
        } else if (ch != EOF_CODE_POINT) {
          const char b = char(ch);
          // Only C0 controls, 0x7F and non-ASCII bytes are encoded here.
          append_percent_encoded(*url_.opaque_path_, std::string_view(&b, 1), EncodeSet::C0_CONTROL);
        }
        break;

      case State::QUERY:
        // UTF-8 is the only encoding here, and it is stateless: each code point can be
        // encoded as it comes instead of buffering up to the end of the query.
        if (ch == '#') {
          url_.fragment_ = std::string();
          state = State::FRAGMENT;
        } else if (ch != EOF_CODE_POINT) {
          const char b = char(ch);
          // Special schemes also encode the apostrophe.
          append_percent_encoded(*url_.query_, std::string_view(&b, 1),
                                 special() ? EncodeSet::SPECIAL_QUERY : EncodeSet::QUERY);
        }
        break;

      case State::FRAGMENT:
        if (ch != EOF_CODE_POINT) {
          const char b = char(ch);
          append_percent_encoded(*url_.fragment_, std::string_view(&b, 1), EncodeSet::FRAGMENT);
        }
        break;
    }
    if (pointer_ >= size) break;
  }
  return std::move(url_);
}

// The input is cleaned before parsing, and base may be null.
Result<Url> parse_url(std::string_view input, const Url* base) {
  return UrlParser(prepare_input(input), base).run();
}

std::string Url::pathname() const {
  // An opaque path is returned as it is. Otherwise each segment gets a leading '/', so ["a", ""]
  // gives "/a/" and no segments give "".
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_and_port() const {
  if (!host_) return std::string();
  // The port appears only when it differs from the scheme's default, since the parser drops the
  // default.
  if (!port_) return *host_;
  return *host_ + ':' + std::to_string(*port_);
}

std::string Url::search() const {
  // A present but empty query gives "" here, while href still writes its '?'.
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

std::string Url::href() const {
  std::string out = scheme_ + ':';
  if (host_) {
    out += "//";
    // The userinfo appears only when the username or password is non-empty, and the ':' only
    // appears with a password.
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ':' + password_;
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a URL with a host.
    out += "/.";
  }
  out += pathname();
  if (query_) out += '?' + *query_;
  if (fragment_) out += '#' + *fragment_;
  return out;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL takes the origin of the URL its path holds, but only when that URL is http or
    // https; any other blob gives "null".
    auto inner = parse_url(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return scheme_ + "://" + host_and_port();
  }
  return "null";
}

std::string form_decode(std::string_view text) {
  // '+' becomes a space before percent-decoding, so an encoded plus survives: "a+b%2B" decodes to
  // "a b+". The decoded bytes are then repaired into valid UTF-8.
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  return url_internal::utf8_decode_lossy(url_internal::percent_decode(plus_as_space));
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  for (std::string_view bytes : url_internal::split_strictly(input, '&')) {
    // Empty pieces, from "&&" or from a leading or trailing '&', are skipped. Only the first '='
    // splits, so "x=y=z" gives ("x", "y=z") and "x" gives ("x", "").
    if (bytes.empty()) continue;
    std::size_t equals = bytes.find('=');
    std::string_view name = bytes.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? std::string_view() : bytes.substr(equals + 1);
    output.emplace_back(form_decode(name), form_decode(value));
  }
  return output;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto encode = [&out](std::string_view text) {
    for (char c : text) {
      // Spaces become '+', and other bytes use the form set, so "a b&c" is written "a+b%26c".
      if (c == ' ') {
        out += '+';
      } else {
        append_percent_encoded(out, std::string_view(&c, 1), EncodeSet::FORM_URLENCODED);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Every pair writes an '=', so after the first pair out is never empty and each later pair is
    // joined with '&', even when names and values are empty.
    if (!out.empty()) out += '&';
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace tamvero
