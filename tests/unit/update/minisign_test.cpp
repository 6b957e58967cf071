#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/release_signing.hpp"

namespace tamvero::update {
namespace {

using test::MinisignKey;
using test::Sandbox;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(key_.ok()) << "minisign is needed (scripts/install-deps installs it)";
    ASSERT_TRUE(other_.ok());
    package_ = sandbox_.root() / "package.tar.gz";
    test::write_bytes(package_, "the package's bytes\n");
    Result<PublicKey> key = parse_public_key(key_.public_key_setting());
    ASSERT_TRUE(key) << key.error().message;
    public_key_ = *key;
  }

  Result<void> verify(const std::string& signature_setting, const std::string& data) {
    Result<Signature> signature = parse_signature(signature_setting);
    if (!signature) return signature.error();
    return verify_signature(public_key_, *signature, std::as_bytes(std::span(data)));
  }

  std::string signature_file() const { return package_.string() + ".minisig"; }

  Sandbox sandbox_;
  MinisignKey key_{sandbox_.root() / "release"};
  MinisignKey other_{sandbox_.root() / "other"};
  std::filesystem::path package_;
  PublicKey public_key_;
};

TEST_F(MinisignTest, ThePublicKeySettingHoldsTheKeyIdMinisignNames) {
  // The first line of the key file reads "untrusted comment: minisign public key <ID>".
  const std::string comment = test::read_bytes(key_.public_file()).value();
  EXPECT_EQ(key_.public_key_setting().size(), 152u);
  EXPECT_NE(comment.find("public key " + key_id_text(public_key_.key_id) + "\n"), std::string::npos) << comment;
}

TEST_F(MinisignTest, BothSignatureFormsOfMinisignVerify) {
  for (bool legacy : {false, true}) {
    const std::string signature = key_.sign(package_, legacy, "timestamp:1 file:package.tar.gz");
    ASSERT_FALSE(signature.empty());
    Result<Signature> parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:package.tar.gz");
    Result<void> verified = verify(signature, *test::read_bytes(package_));
    EXPECT_TRUE(verified) << (verified ? "" : verified.error().message);
  }
}

// Each damage is refused by us and, where it is a file minisign can read, by minisign too.
TEST_F(MinisignTest, RefusesWhatMinisignRefuses) {
  const std::string data = *test::read_bytes(package_);
  for (bool legacy : {false, true}) {
    const std::string good = key_.sign(package_, legacy);
    const std::string lines = *test::read_bytes(signature_file());

    // A changed package.
    std::string tampered = data;
    tampered[3] ^= 1;
    test::write_bytes(sandbox_.root() / "tampered", tampered);
    test::write_bytes(sandbox_.root() / "tampered.minisig", lines);
    EXPECT_FALSE(test::minisign_accepts(key_, sandbox_.root() / "tampered", sandbox_.root() / "tampered.minisig"));
    Result<void> verified = verify(good, tampered);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the package's signature does not verify");
    EXPECT_FALSE(verify(good, data + "x"));
    EXPECT_FALSE(verify(good, ""));

    // A changed trusted comment: the global signature no longer matches.
    std::string changed_comment = lines;
    changed_comment.replace(changed_comment.find("tamvero test"), 12, "tamvero TEST");
    test::write_bytes(signature_file(), changed_comment);
    EXPECT_FALSE(test::minisign_accepts(key_, package_, signature_file()));
    verified = verify(MinisignKey::base64_of(signature_file()), data);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the signature's trusted comment does not verify");

    // Signed by another key.
    const std::string foreign = other_.sign(package_, legacy);
    EXPECT_FALSE(test::minisign_accepts(key_, package_, signature_file()));
    verified = verify(foreign, data);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("signed by another key"), std::string::npos);
  }
}

TEST_F(MinisignTest, MalformedSignaturesAreErrors) {
  const std::string good = key_.sign(package_);
  const std::string lines = *test::read_bytes(signature_file());
  const std::size_t second = lines.find('\n') + 1;
  const std::size_t third = lines.find('\n', second) + 1;
  auto encoded = [&](const std::string& file) {
    test::write_bytes(sandbox_.root() / "sig", file);
    return MinisignKey::base64_of(sandbox_.root() / "sig");
  };
  std::string other_algorithm = lines;
  other_algorithm[second] = 'X';  // "RU..." is the base64 of "ED"; "XU..." decodes to something else
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a minisign signature file"},
      {"not base64!", "not base64"},
      {good.substr(0, good.size() / 2), ""},
      {good.substr(0, good.size() - 8), ""},
      {good + " ", "not base64"},
      {encoded(lines.substr(0, third)), "not a minisign signature file"},
      {encoded(lines.substr(0, second) + lines.substr(second + 4)), "malformed"},
      {encoded(lines.substr(0, lines.size() - 10) + "\n"), "malformed"},
      {encoded("untrusted comment\n" + lines.substr(second)), "not a minisign signature file"},
      {encoded(lines.substr(0, third) + "trusted: x\n" + lines.substr(lines.find('\n', third) + 1)),
       "not a minisign signature file"},
      {encoded(lines + "\n"), "not a minisign signature file"},
      {encoded(other_algorithm), ""},
  };
  for (const auto& [signature, expected] : cases) {
    Result<void> verified = verify(signature, *test::read_bytes(package_));
    ASSERT_FALSE(verified) << signature;
    EXPECT_NE(verified.error().message.find(expected), std::string::npos) << verified.error().message;
  }
  // Windows line ends and a missing final line feed are read as minisign reads them.
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(encoded(crlf), *test::read_bytes(package_)));
  EXPECT_TRUE(verify(encoded(lines.substr(0, lines.size() - 1)), *test::read_bytes(package_)));
}

TEST(ParsePublicKey, RefusesWhatIsNotAKeyFile) {
  for (const char* bad : {"", "????",
                          // base64 of "untrusted comment: x\n" alone
                          "dW50cnVzdGVkIGNvbW1lbnQ6IHgK",
                          // base64 of "untrusted comment: x\nRWQ=\n": a key line of two bytes
                          "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="}) {
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace tamvero::update
