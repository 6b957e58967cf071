// fuzz target for: tamvero_update
// Release signatures as a manifest carries them. The input is the .minisig file itself and the
// target base64-encodes it, as the manifest does, so that the fuzzer works on the file's lines
// and fields rather than on the base64 alphabet; an input that starts with '=' is passed on as
// it is, to reach the base64 decoding too. Properties: a signature that verifies is one of the
// two that the key really made (the fuzzer cannot forge one, so anything else that passes
// means the checked bytes are not the parsed ones), and a key id prints as 16 hex digits.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "update/minisign.hpp"

namespace {

using tamvero::update::parse_public_key;
using tamvero::update::parse_signature;
using tamvero::update::Signature;

// A throwaway key made with `minisign -G -W` for this target, and its signatures of MESSAGE in
// both forms (`minisign -S` and `minisign -S -l`), base64 as a manifest holds them.
constexpr std::string_view KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0VCNkY5Qjk1NkEzNThFOApSV1RvV0tOV3Vm"
    "bTJQaTUxazZxUGhXNWc0SjdTdHVSc2U5VWIybmtBczJNbDR2M3lwT1pVNmVwcwo=";
constexpr std::string_view MESSAGE = "tamvero fuzz message\n";
constexpr std::string_view PREHASHED =
    "untrusted comment: signature from minisign secret key\n"
    "RUToWKNWufm2Pj+UFBj5J50xAIs6hAhx56ZM0I3NcBXSopliqDT+fxc1ruyJWDasQhIlml8u90FgOQuhvPPg0p1F/QcQqmGBEQ0=\n"
    "trusted comment: tamvero fuzz ED\n"
    "BrlMWI6+KF8WraJqcLOWoxS87m+oacrA/WnFmM6/9uzqQWEH0o3RvV6HrY9NqvAtgRGdv8UoYw8992a/IYJQCA==\n";
constexpr std::string_view LEGACY =
    "untrusted comment: signature from minisign secret key\n"
    "RWToWKNWufm2PkI0yNLr5DroxQKVFcMR0YZw4Y8hUU7VQqcjlgKYq7rJwvfP0i5YVhlzguHj2KeR5yr92fqK2a2+jetXUoZTwQo=\n"
    "trusted comment: tamvero fuzz Ed\n"
    "EoGclI8t0ErzemKPBELK3nd5u4l+bfmSEj+MW2kY+SD+yZtC5RswOZLelXfswqwLkDmCihwYQ8gtgT9uYO57Dw==\n";

std::string base64(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

bool same(const Signature& a, const Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

Signature known(std::string_view file) {
  auto parsed = parse_signature(base64(file));
  if (!parsed) std::abort();
  return *parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto key = parse_public_key(KEY);
  static const Signature prehashed = known(PREHASHED);
  static const Signature legacy = known(LEGACY);
  if (!key) std::abort();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string text = !input.empty() && input.front() == '=' ? std::string(input.substr(1)) : base64(input);

  if (auto other = parse_public_key(text); other && tamvero::update::key_id_text(other->key_id).size() != 16) {
    std::abort();
  }
  auto signature = parse_signature(text);
  if (!signature) return 0;
  if (tamvero::update::key_id_text(signature->key_id).size() != 16) std::abort();
  const auto message = std::as_bytes(std::span(MESSAGE.data(), MESSAGE.size()));
  if (tamvero::update::verify_signature(*key, *signature, message) && !same(*signature, prehashed) &&
      !same(*signature, legacy)) {
    std::abort();
  }
  return 0;
}
