// Minisign signatures, checked with libsodium: the release key signs every package, and the
// shell installs nothing whose signature does not verify against the key it was built with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::update {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself.
  bool prehashed = true;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  // Covers the signature followed by the trusted comment, so the comment cannot be changed.
  std::array<std::uint8_t, 64> global_signature{};
};

// The key as the build setting holds it: base64 of the public-key file, an "untrusted
// comment:" line and the base64 key line ("Ed", key id, 32-byte Ed25519 key).
Result<PublicKey> parse_public_key(std::string_view base64_key_file);

// A signature as the manifest holds it: base64 of the .minisig file, four lines: "untrusted
// comment:", the base64 signature ("ED" or "Ed", key id, 64 bytes), "trusted comment:" and
// the base64 global signature.
Result<Signature> parse_signature(std::string_view base64_signature_file);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& key_id);

// Whether data carries a valid signature by key: same key id, the file signature, and the
// global signature over the trusted comment. Every failure is an error.
Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::byte> data);

}  // namespace tamvero::update
