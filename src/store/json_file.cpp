#include "store/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/file_io.hpp"

namespace tamvero {

namespace {

using Json = nlohmann::json;

// Collects the top-level members or elements of a record and skips the content of nested
// values, so an unknown member costs no memory however large it is. Returning false from
// any callback stops the parse and makes sax_parse return false.
class RecordShapeReader final : public nlohmann::json_sax<Json> {
 public:
  RecordShape shape;
  std::string failure = "malformed JSON";

  bool null() override { return scalar({RecordValue::Kind::null, {}}); }
  bool boolean(bool) override { return scalar({}); }
  bool number_integer(number_integer_t) override { return scalar({}); }
  bool number_unsigned(number_unsigned_t) override { return scalar({}); }
  bool number_float(number_float_t, const string_t&) override { return scalar({}); }
  bool string(string_t& text) override { return scalar({RecordValue::Kind::string, std::move(text)}); }
  bool binary(binary_t&) override { return scalar({}); }
  bool start_object(std::size_t) override { return open(false); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failure = error.what();
    return false;
  }

 private:
  bool scalar(RecordValue value) {
    if (depth_ == 0) {
      failure = "the top-level value is neither an object nor an array";
      return false;
    }
    if (depth_ == 1) add(std::move(value));
    return true;
  }

  bool open(bool is_array) {
    if (depth_ == 0) {
      shape.is_array = is_array;
    } else if (depth_ == 1) {
      add({});
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    return true;
  }

  void add(RecordValue value) {
    if (shape.is_array) {
      shape.elements.push_back(std::move(value));
    } else {
      shape.members.emplace_back(std::move(key_), std::move(value));
    }
  }

  std::size_t depth_ = 0;
  std::string key_;
};

// nlohmann checks UTF-8 only while it writes. Writing once with invalid sequences dropped and
// once with them replaced by U+FFFD gives the same text exactly when there are none, so the
// strict writer (which would throw) is never reached with bad input.
std::optional<std::string> json_string_literal(std::string_view text) {
  const Json value = std::string(text);
  std::string dropped = value.dump(-1, ' ', false, Json::error_handler_t::ignore);
  if (dropped != value.dump(-1, ' ', false, Json::error_handler_t::replace)) return std::nullopt;
  return dropped;
}

Error os_error(int code) { return make_error(std::system_category().message(code)); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the last chance to see a deferred write error.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Where a save lands: the path itself, or, when it is a symbolic link, the file the link
// chain ends at, so that the user's link stays a link. A link is followed only to a regular
// file or to a name that does not exist yet; a link to anything else (a device, a FIFO, a
// directory) is refused, never replaced.
Result<std::filesystem::path> save_target(const std::filesystem::path& file) {
  std::filesystem::path target = file;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) return target;
      return os_error(errno);
    }
    if (!S_ISLNK(info.st_mode)) {
      if (hops > 0 && !S_ISREG(info.st_mode)) return make_error("the link does not lead to a regular file");
      return target;
    }
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) return make_error(ec.message());
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return os_error(ELOOP);
}

// Temporary files are named ".NAME.PID.N.tmp" beside NAME.
std::string temporary_prefix(const std::filesystem::path& file) { return "." + file.filename().string() + "."; }

bool is_temporary_of(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
}

// A writer holds an exclusive lock on its temporary file from creation to rename, and the
// system drops the lock when the writer dies. So a temporary file whose lock can be taken
// belongs to a save that was killed, and is removed.
void remove_abandoned_temporaries(const std::filesystem::path& file) {
  std::filesystem::path directory = file.parent_path();
  if (directory.empty()) directory = ".";
  const std::string prefix = temporary_prefix(file);
  std::error_code ec;
  // Advanced with an error code: a range loop's increment throws when a read fails midway.
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    if (!is_temporary_of(name, prefix)) continue;
    Descriptor fd(::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {}, named {};
    if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a save under way
    // Only the file that was locked, not one created under the same name meanwhile.
    if (::lstat(entry.path().c_str(), &named) == 0 && same_file(opened, named)) ::unlink(entry.path().c_str());
  }
}

// Creates a temporary file beside `file` and takes its lock. The name is used by no other
// writer: the process id keeps processes apart, the counter keeps threads apart, and O_EXCL
// catches a leftover with the same name. If a cleaner removed the file before the lock was
// taken, another name is tried.
int open_temporary_beside(const std::filesystem::path& file, std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file.parent_path() / (temporary_prefix(file) + std::to_string(::getpid()) + "." +
                                      std::to_string(counter++) + ".tmp");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    struct stat opened {}, named {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        same_file(opened, named)) {
      return fd;
    }
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

Result<RecordShape> read_record_shape(std::string_view bytes) {
  // nlohmann skips a UTF-8 byte-order mark at the start of its input; JSON text exchanged
  // between systems must not carry one, and the stores treat such a file as unreadable.
  if (bytes.starts_with("\xEF\xBB\xBF")) return make_error("the file starts with a byte-order mark");
  // nlohmann also takes a NUL byte as the end of its input. JSON text has no raw NUL anywhere
  // (inside a string it must be escaped), so one means the file is not JSON.
  if (bytes.find('\0') != std::string_view::npos) return make_error("the file contains a NUL byte");
  RecordShapeReader reader;
  if (!Json::sax_parse(bytes.begin(), bytes.end(), &reader, nlohmann::detail::input_format_t::json, true)) {
    return make_error(reader.failure);
  }
  return std::move(reader.shape);
}

Result<std::string> format_record(std::span<const RecordMember> members, std::string_view invalid_utf8_error) {
  if (members.empty()) return std::string("{}");
  std::string text = "{";
  for (const RecordMember& member : members) {
    std::optional<std::string> name = json_string_literal(member.name);
    std::optional<std::string> value = json_string_literal(member.value);
    if (!name || !value) return make_error(std::string(invalid_utf8_error));
    text += text.size() == 1 ? "\n  " : ",\n  ";
    text += *name + ": " + *value;
  }
  text += "\n}";
  return text;
}

Result<std::string> read_whole_file(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. It changes nothing for the
  // regular files that are read below.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error("not a regular file");
  if (info.st_size > off_t(MAX_RECORD_FILE_SIZE)) return make_error("the file is larger than 1 MiB");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    // The file may grow while it is read.
    if (bytes.size() + std::size_t(n) > MAX_RECORD_FILE_SIZE) return make_error("the file is larger than 1 MiB");
    bytes.append(buffer, std::size_t(n));
  }
  return bytes;
}

Result<void> create_parent_directories(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path parent = file.parent_path();
  if (parent.empty()) return {};
  std::filesystem::create_directories(parent, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes) {
  Result<std::filesystem::path> target = save_target(file);
  if (!target) return target.error();
  remove_abandoned_temporaries(*target);

  std::filesystem::path temporary;
  Descriptor fd(open_temporary_beside(*target, temporary));
  if (fd.get() < 0) return os_error(errno);

  // The replacement keeps the permissions the user may have given the old file.
  struct stat old {};
  if (::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);

  Result<void> written = write_all(fd.get(), bytes);
  if (written && ::fsync(fd.get()) != 0) written = os_error(errno);
  // The lock is held until the rename is done, so no cleaner takes the file for abandoned.
  if (written && ::rename(temporary.c_str(), target->c_str()) != 0) written = os_error(errno);
  if (!written) ::unlink(temporary.c_str());
  if (fd.close() != 0 && written) written = os_error(errno);
  if (!written) return written;

  // The new content is in place; flushing the directory makes the rename itself survive a
  // power loss. A directory that cannot be flushed does not undo the save.
  std::filesystem::path directory = target->parent_path();
  if (directory.empty()) directory = ".";
  if (int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace tamvero
