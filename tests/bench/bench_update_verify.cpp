// How long checking a release package's signature takes: the shell's check of a 256 MiB
// package held in memory, beside Debian's `minisign -V` on the same file in the same run.
// Both verify the prehashed ("ED") signature minisign makes by default.
#include <benchmark/benchmark.h>

#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "update/minisign.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::size_t PACKAGE_BYTES = std::size_t(256) << 20;

// One package, key and signature for the whole run, made with the real minisign tool.
struct Release {
  Release() {
    std::string pattern = (fs::temp_directory_path() / "tamvero-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder = pattern;
    package.resize(PACKAGE_BYTES);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(package.data() + i, &word, 8);
    }
    std::ofstream(folder / "package", std::ios::binary).write(reinterpret_cast<const char*>(package.data()),
                                                             std::streamsize(package.size()));
    const std::string dir = folder.string();
    ok = std::system(("minisign -G -W -p " + dir + "/key.pub -s " + dir + "/key.sec >/dev/null 2>&1 && " +
                      "minisign -S -W -s " + dir + "/key.sec -m " + dir + "/package >/dev/null 2>&1 && " +
                      "base64 -w0 " + dir + "/key.pub > " + dir + "/key.b64 && " + "base64 -w0 " + dir +
                      "/package.minisig > " + dir + "/sig.b64")
                         .c_str()) == 0;
    if (!ok) return;
    auto read = [&](const char* name) {
      std::ifstream in(folder / name);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto key = tamvero::update::parse_public_key(read("key.b64"));
    auto parsed = tamvero::update::parse_signature(read("sig.b64"));
    ok = key && parsed;
    if (ok) {
      public_key = *key;
      signature = *parsed;
    }
  }
  ~Release() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }

  fs::path folder;
  std::vector<std::byte> package;
  tamvero::update::PublicKey public_key;
  tamvero::update::Signature signature;
  bool ok = false;
};

Release& release() {
  static Release instance;
  return instance;
}

void BM_VerifyPackage256MiB(benchmark::State& state) {
  if (!release().ok) {
    state.SkipWithError("minisign could not make the test release (is it installed?)");
    return;
  }
  for (auto _ : state) {
    auto verified = tamvero::update::verify_signature(release().public_key, release().signature, release().package);
    if (!verified) {
      state.SkipWithError(verified.error().message.c_str());
      return;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * PACKAGE_BYTES));
}
BENCHMARK(BM_VerifyPackage256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->Iterations(3);

// The reference: minisign reads the file from disk (it is in the page cache after the first
// run) and verifies it, as a process of its own.
void BM_MinisignVerify256MiB(benchmark::State& state) {
  if (!release().ok) {
    state.SkipWithError("minisign could not make the test release (is it installed?)");
    return;
  }
  const std::string dir = release().folder.string();
  const std::string command = "minisign -V -q -p " + dir + "/key.pub -m " + dir + "/package";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("minisign -V refused the package");
      return;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * PACKAGE_BYTES));
}
BENCHMARK(BM_MinisignVerify256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->Iterations(3);

}  // namespace
