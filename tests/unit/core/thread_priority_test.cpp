// The update check's thread gives way to the rest of the shell. Linux keeps a nice value for
// each thread, so lowering it must leave the main thread (the window) as it was, and the
// programs that thread starts (its requests, the package database) must take its value.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/os/system.hpp"

namespace tamvero {
namespace {

int this_threads_nice() { return getpriority(PRIO_PROCESS, id_t(gettid())); }

// The nice value of a program started from the calling thread, as the program reads its own.
int started_programs_nice() {
  FILE* program = popen("cut -d ' ' -f 19 /proc/self/stat", "r");
  if (program == nullptr) return -100;
  char line[32] = {};
  const bool read = std::fgets(line, sizeof line, program) != nullptr;
  pclose(program);
  return read ? std::stoi(line) : -100;
}

TEST(ThreadPriority, LowersTheCallingThreadAndWhatItStartsOnly) {
  const int main_before = this_threads_nice();
  int before = 0;
  int after = 0;
  int started = 0;
  std::thread worker([&] {
    before = this_threads_nice();
    os::lower_this_threads_priority();
    after = this_threads_nice();
    started = started_programs_nice();
  });
  worker.join();
  EXPECT_EQ(after, std::min(before + 10, 19));
  EXPECT_EQ(started, after);
  EXPECT_EQ(this_threads_nice(), main_before);
  EXPECT_EQ(started_programs_nice(), main_before);
}

}  // namespace
}  // namespace tamvero
