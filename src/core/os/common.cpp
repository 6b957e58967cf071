// The parts of the seam that are the same on every system.
#include <mutex>
#include <utility>

#include "core/config.hpp"
#include "core/os/fault_injection.hpp"
#include "core/os/files.hpp"

namespace tamvero::os {

std::string temporary_prefix(const std::filesystem::path& file) {
  Result<std::string> name = utf8_from_path(file.filename());
  return "." + (name ? *name : std::string("record")) + ".";
}

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
}

void for_each_temporary_of(const std::filesystem::path& file,
                           const std::function<void(const std::filesystem::path&)>& visit) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::string prefix = temporary_prefix(file);
  std::error_code ec;
  // Advanced with an error code: a range loop's increment throws when a read fails midway.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    Result<std::string> name = utf8_from_path(it->path().filename());
    if (name && is_temporary_of(*name, prefix)) visit(it->path());
  }
}

namespace faults {

namespace {

std::mutex lock;
std::optional<WriteFault> write_fault;
std::optional<int> create_fault;

}  // namespace

bool available() { return TEST_HOOKS; }

void fail_next_write_after(std::size_t bytes, Fault fault) {
  if constexpr (TEST_HOOKS) {
    std::lock_guard guard(lock);
    write_fault = WriteFault{bytes, system_code(fault)};
  }
}

void fail_next_create(Fault fault) {
  if constexpr (TEST_HOOKS) {
    std::lock_guard guard(lock);
    create_fault = system_code(fault);
  }
}

std::optional<WriteFault> take_write_fault() {
  if constexpr (!TEST_HOOKS) return std::nullopt;
  std::lock_guard guard(lock);
  return std::exchange(write_fault, std::nullopt);
}

std::optional<int> take_create_fault() {
  if constexpr (!TEST_HOOKS) return std::nullopt;
  std::lock_guard guard(lock);
  return std::exchange(create_fault, std::nullopt);
}

}  // namespace faults

}  // namespace tamvero::os
