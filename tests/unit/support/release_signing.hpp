// Release fixtures made with the real tools: key pairs and signatures from Debian's minisign,
// tar archives from make_tar.py. Tests of the updater sign with these, so the signature
// format is proven against minisign itself, never against a signer of our own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace tamvero::test {

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command through /bin/sh; true when it exits with status 0.
inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// A minisign key pair in its own folder, without a password.
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    ok_ = run_command("minisign -G -W -p " + shell_quote(public_file().string()) + " -s " +
                      shell_quote(secret_file().string()) + " >/dev/null 2>&1");
  }

  bool ok() const { return ok_; }
  std::filesystem::path public_file() const { return folder_ / "key.pub"; }
  std::filesystem::path secret_file() const { return folder_ / "key.sec"; }

  // The build setting's form: base64 of the whole public-key file.
  std::string public_key_setting() const { return base64_of(public_file()); }

  // Signs file with minisign into file.minisig (legacy: the "Ed" form without prehashing)
  // and returns the manifest's form of the signature: base64 of the .minisig file.
  std::string sign(const std::filesystem::path& file, bool legacy = false,
                   const std::string& trusted_comment = "tamvero test") const {
    std::filesystem::path signature = file.string() + ".minisig";
    std::filesystem::remove(signature);
    if (!run_command("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " +
                     shell_quote(secret_file().string()) + " -m " + shell_quote(file.string()) + " -x " +
                     shell_quote(signature.string()) + " -t " + shell_quote(trusted_comment) + " >/dev/null 2>&1")) {
      return {};
    }
    return base64_of(signature);
  }

  static std::string base64_of(const std::filesystem::path& file) {
    std::filesystem::path out = file.string() + ".b64";
    if (!run_command("base64 -w0 " + shell_quote(file.string()) + " > " + shell_quote(out.string()))) return {};
    return read_bytes(out).value_or("");
  }

 private:
  std::filesystem::path folder_;
  bool ok_ = false;
};

// minisign's own verdict on file and its .minisig.
inline bool minisign_accepts(const MinisignKey& key, const std::filesystem::path& file,
                             const std::filesystem::path& signature) {
  return run_command("minisign -V -q -p " + shell_quote(key.public_file().string()) + " -m " +
                     shell_quote(file.string()) + " -x " + shell_quote(signature.string()) + " >/dev/null 2>&1");
}

// Writes tar archives with make_tar.py (entries as "kind:path[:data]"), all in one call.
inline bool make_tars(const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>& archives) {
  std::string command = "python3 " + shell_quote(std::string(TAMVERO_SOURCE_DIR) + "/tests/unit/update/make_tar.py");
  for (const auto& [out, entries] : archives) {
    command += " -- " + shell_quote(out.string());
    for (const std::string& entry : entries) command += " " + shell_quote(entry);
  }
  return run_command(command);
}

inline bool make_tar(const std::filesystem::path& out, const std::vector<std::string>& entries) {
  return make_tars({{out, entries}});
}

inline std::vector<std::byte> bytes_of(const std::string& text) {
  auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return std::vector<std::byte>(begin, begin + text.size());
}

}  // namespace tamvero::test
