// A URL parser that follows the WHATWG URL Standard, so that the shell reads every address
// exactly as the web view does. Pure; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

class Url {
 public:
  // Components as the standard serialises them.
  const std::string& scheme() const { return scheme_; }  // lower case, without ':'
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host: ASCII domain, dotted IPv4, "[v6]", opaque host, or empty host "".
  const std::optional<std::string>& host() const { return host_; }
  // Absent when the URL has no port or its port is the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string pathname() const;
  const std::optional<std::string>& query() const { return query_; }        // without '?'
  const std::optional<std::string>& fragment() const { return fragment_; }  // without '#'
  bool has_opaque_path() const { return opaque_path_.has_value(); }

  // The URL API's views: "host:port" (or just the host), "?query" and "#fragment", each
  // empty when the component is absent or empty.
  std::string host_and_port() const;
  std::string search() const;
  std::string hash() const;

  std::string href() const;
  // ASCII serialisation of the origin; "null" for an opaque origin.
  std::string origin() const;

 private:
  friend class UrlParser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input against an optional base. The error text says why the input is not a URL.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// application/x-www-form-urlencoded parsing: name/value pairs in order.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// application/x-www-form-urlencoded decoding of one name or value: '+' becomes a space, then
// percent-decoding, then UTF-8 with invalid sequences replaced by U+FFFD.
std::string form_decode(std::string_view text);

// application/x-www-form-urlencoded serialising, the inverse of parse_form_urlencoded.
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace tamvero
