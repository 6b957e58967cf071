#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include "support/release_signing.hpp"

namespace tamvero::update {
namespace {

using test::fixture_setting;
using test::release_fixture_bytes;

// The package, its signatures and the key come from minisign (tests/fixtures/make-fixtures).
class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data_.empty()) << "the release fixtures are missing (tests/fixtures/make-fixtures)";
    Result<PublicKey> key = parse_public_key(fixture_setting("release.pub"));
    ASSERT_TRUE(key) << key.error().message;
    public_key_ = *key;
  }

  Result<void> verify(const std::string& signature_setting, const std::string& data) {
    Result<Signature> signature = parse_signature(signature_setting);
    if (!signature) return signature.error();
    return verify_signature(public_key_, *signature, std::as_bytes(std::span(data)));
  }

  const std::string data_ = release_fixture_bytes("package");
  PublicKey public_key_;
};

TEST_F(MinisignTest, ThePublicKeySettingHoldsTheKeyIdMinisignNames) {
  // The first line of the key file reads "untrusted comment: minisign public key <ID>", the id
  // without leading zeros (this fixture's id has one: 0DCC28F5F61052CD).
  const std::string comment = release_fixture_bytes("release.pub");
  EXPECT_EQ(fixture_setting("release.pub").size(), 152u);
  std::string id = key_id_text(public_key_.key_id);
  EXPECT_EQ(id.size(), 16u);
  id.erase(0, id.find_first_not_of('0'));
  EXPECT_NE(comment.find("public key " + id + "\n"), std::string::npos) << comment;
}

TEST_F(MinisignTest, BothSignatureFormsOfMinisignVerify) {
  for (const char* form : {"ED", "Ed"}) {
    const std::string signature = fixture_setting("package." + std::string(form) + ".minisig");
    Result<Signature> parsed = parse_signature(signature);
    ASSERT_TRUE(parsed) << form << ": " << parsed.error().message;
    EXPECT_EQ(parsed->prehashed, std::string(form) == "ED");
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:package.tar.gz");
    Result<void> verified = verify(signature, data_);
    EXPECT_TRUE(verified) << form << ": " << (verified ? "" : verified.error().message);
  }
}

// Each damage is refused by us and by minisign: make-fixtures wrote each damaged file only
// after minisign refused it, and noted its verdict.
TEST_F(MinisignTest, RefusesWhatMinisignRefuses) {
  const std::string verdicts = release_fixture_bytes("minisign-verdicts.txt");
  auto minisign_refused = [&](const std::string& message, const std::string& signature) {
    return verdicts.find(message + " " + signature + " refused\n") != std::string::npos;
  };
  const std::string tampered = release_fixture_bytes("package.tampered");
  ASSERT_EQ(tampered.size(), data_.size());
  ASSERT_NE(tampered, data_);
  for (const std::string form : {"ED", "Ed"}) {
    SCOPED_TRACE(form);
    const std::string good_file = "package." + form + ".test.minisig";
    const std::string good = fixture_setting(good_file);
    EXPECT_TRUE(verify(good, data_));

    // A changed package.
    EXPECT_TRUE(minisign_refused("package.tampered", good_file));
    Result<void> verified = verify(good, tampered);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the package's signature does not verify");
    EXPECT_FALSE(verify(good, data_ + "x"));
    EXPECT_FALSE(verify(good, ""));

    // A changed trusted comment: the global signature no longer matches.
    const std::string changed_comment = "package." + form + ".changed-comment.minisig";
    EXPECT_TRUE(minisign_refused("package", changed_comment));
    verified = verify(fixture_setting(changed_comment), data_);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "the signature's trusted comment does not verify");

    // Signed by another key.
    const std::string foreign = "package." + form + ".other-key.minisig";
    EXPECT_TRUE(minisign_refused("package", foreign));
    verified = verify(fixture_setting(foreign), data_);
    ASSERT_FALSE(verified);
    EXPECT_NE(verified.error().message.find("signed by another key"), std::string::npos);
  }
}

TEST_F(MinisignTest, MalformedSignaturesAreErrors) {
  const std::string good = fixture_setting("package.ED.test.minisig");
  const std::string lines = release_fixture_bytes("package.ED.test.minisig");
  const std::size_t second = lines.find('\n') + 1;
  const std::size_t third = lines.find('\n', second) + 1;
  auto encoded = [](const std::string& file) { return test::base64_of_bytes(file); };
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
    Result<void> verified = verify(signature, data_);
    ASSERT_FALSE(verified) << signature;
    EXPECT_NE(verified.error().message.find(expected), std::string::npos) << verified.error().message;
  }
  // Windows line ends and a missing final line feed are read as minisign reads them.
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify(encoded(crlf), data_));
  EXPECT_TRUE(verify(encoded(lines.substr(0, lines.size() - 1)), data_));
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
