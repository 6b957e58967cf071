// Release fixtures made with the real tools by tests/fixtures/make-fixtures: key pairs and
// signatures from Debian's minisign, packages from dpkg-deb. Tests of the updater read these
// files, so the signature format is proven against minisign itself, never against a signer of
// our own, and the tests run alike on every system.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/sandbox.hpp"

namespace tamvero::test {

inline std::filesystem::path release_fixture(std::string_view name) {
  return std::filesystem::path(TAMVERO_SOURCE_DIR) / "tests" / "fixtures" / "release" / name;
}

// The fixture's bytes; empty when it is missing, which the tests' own checks then show.
inline std::string release_fixture_bytes(std::string_view name) {
  return read_bytes(release_fixture(name)).value_or("");
}

// Standard base64 with padding, the form the build setting and the manifest give a file in.
inline std::string base64_of_bytes(std::string_view bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

// A key's build setting (base64 of its whole public-key file), or a signature's manifest form
// (base64 of its whole .minisig file), from a fixture.
inline std::string fixture_setting(std::string_view name) { return base64_of_bytes(release_fixture_bytes(name)); }

}  // namespace tamvero::test
