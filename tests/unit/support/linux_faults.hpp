// Linux's ways to make a write fail that hold even when the tests run as root: a file-size
// limit, and a folder made read-only or immutable. Tests on every system use the file
// primitives' fault injection (os/fault_injection.hpp) instead.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tamvero::test {

// Files this process writes cannot grow past limit bytes while this lives: a write that would
// fails with EFBIG, as on a full disk, whether or not the process runs as root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

// Makes a directory refuse new entries. Permission bits do not stop root (the tests run as
// root in CI), so root marks the directory immutable instead; ok() is false when neither works.
class ReadOnlyDirectory {
 public:
  explicit ReadOnlyDirectory(const std::filesystem::path& directory) : directory_(directory) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(directory_.c_str(), 0555) == 0;
    } else {
      ok_ = set_immutable(true);
    }
  }
  ~ReadOnlyDirectory() {
    if (!ok_) return;
    if (::geteuid() != 0) {
      ::chmod(directory_.c_str(), 0755);
    } else {
      set_immutable(false);
    }
  }
  ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
  ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

  bool ok() const { return ok_; }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path directory_;
  bool ok_ = false;
};

}  // namespace tamvero::test
