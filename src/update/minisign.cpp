#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace tamvero::update {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t PREHASH_BYTES = 64;  // BLAKE2b-512

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict base64 (standard alphabet, padding, nothing ignored) that must decode to exactly
// size bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> bytes(size + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size() || length != size) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

std::optional<std::string> decode_file(std::string_view base64) {
  // Three bytes for every four characters at most; the decoder checks the rest.
  std::vector<std::uint8_t> bytes(base64.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64.data() + base64.size()) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

// The lines of a key or signature file: ended by a line feed (the last one may lack it), a
// carriage return before it dropped as minisign does.
std::vector<std::string_view> file_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_key_file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  std::optional<std::string> file = decode_file(base64_key_file);
  if (!file) return make_error("the public key is not base64");
  std::vector<std::string_view> lines = file_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
    return make_error("the public key is not a minisign public-key file");
  }
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64(lines[1], 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return make_error("the public key is malformed");
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

Result<Signature> parse_signature(std::string_view base64_signature_file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  std::optional<std::string> file = decode_file(base64_signature_file);
  if (!file) return make_error("the signature is not base64");
  std::vector<std::string_view> lines = file_lines(*file);
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX)) {
    return make_error("the signature is not a minisign signature file");
  }
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64(lines[1], 2 + 8 + 64);
  std::optional<std::vector<std::uint8_t>> global = decode_base64(lines[3], 64);
  if (!bytes || !global) return make_error("the signature is malformed");
  Signature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return make_error("the signature uses an unknown algorithm");
  }
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

std::string key_id_text(const KeyId& key_id) {
  // minisign reads the id as a little-endian number and prints it most significant first.
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += HEX[*byte >> 4];
    text += HEX[*byte & 15];
  }
  return text;
}

Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::byte> data) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  if (signature.key_id != key.key_id) {
    return make_error("the package is signed by another key (" + key_id_text(signature.key_id) + ", expected " +
                      key_id_text(key.key_id) + ")");
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified;
  if (signature.prehashed) {
    unsigned char hash[PREHASH_BYTES];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof hash);
    // libsodium takes the length as unsigned long long; chunks keep any size safe.
    constexpr std::size_t CHUNK = std::size_t(1) << 30;
    for (std::size_t offset = 0; offset < data.size(); offset += CHUNK) {
      crypto_generichash_update(&state, bytes + offset, std::min(CHUNK, data.size() - offset));
    }
    crypto_generichash_final(&state, hash, sizeof hash);
    verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(), key.key.data());
  }
  if (verified != 0) return make_error("the package's signature does not verify");

  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error("the signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace tamvero::update
