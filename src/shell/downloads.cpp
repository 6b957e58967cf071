// The download hook and the download-folder picker: where each file goes, what the user is
// told, and how a download denied for lack of a folder comes back.
#include "shell/downloads.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <system_error>
#include <thread>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "url/percent_encoding.hpp"
#include "url/unicode_form.hpp"
#include "url/url.hpp"

namespace tamvero {

namespace fs = std::filesystem;

namespace {

constexpr char FALLBACK_NAME[] = "indirme";
constexpr char PICKER_TITLE[] = "İndirmeler nereye kaydedilsin?";
// The file the web view writes in a staging folder of its own: a short name, so that its partial
// suffix never makes it too long, whatever the download is called.
constexpr char STAGED_FILE_NAME[] = "indirme";

Error os_error(std::string_view what, int code) {
  return make_error(std::string(what) + ": " + std::system_category().message(code));
}

bool is_valid_utf8(std::string_view text) { return url_internal::utf8_decode_lossy(text) == text; }

// The key of both tables and the text of the log lines: the URL as the parser serialises it.
std::string url_text(std::string_view url) {
  auto parsed = parse_url(url);
  return parsed ? parsed->href() : std::string(url);
}

// The longest prefix of text within `bytes` that does not cut a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

struct SplitName {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// At the last dot; a name whose last dot is its first character is all stem.
SplitName split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// stem + suffix + "." + extension, shortened in the stem to fit a file name. An extension too
// long to leave room for any stem counts as part of the stem.
std::string fit_name(std::string_view name, std::string_view suffix, std::size_t max_bytes) {
  SplitName parts = split_name(name);
  if (parts.extension && suffix.size() + 1 + parts.extension->size() >= max_bytes) {
    parts = {name, std::nullopt};
  }
  std::string tail(suffix);
  if (parts.extension) tail += "." + std::string(*parts.extension);
  if (tail.size() >= max_bytes) tail = std::string(utf8_prefix(tail, max_bytes / 2));
  std::string result(utf8_prefix(parts.stem, max_bytes - tail.size()));
  return result + tail;
}

// The file's name for the user: its final component when that is valid UTF-8.
std::optional<std::string> display_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

void notify_logged(Desktop& desktop, const std::string& title, const std::string& body) {
  desktop.notify(title, body, [](Result<void> shown) {
    if (!shown) log_line("indirme: bildirim gösterilemedi: " + shown.error().message);
  });
}

// The folder's names in NFC: a file whose name is spelled in another normal form looks the same
// to the user, so it takes the name too.
std::set<std::string> normalized_names(int folder_fd) {
  std::set<std::string> names;
  const int listing_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return names;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) names.insert(to_nfc(entry->d_name));
  ::closedir(listing);
  return names;
}

// The first free name for this file in the folder, counting up from the name it offers: names of downloads still under way count as
// taken, and so does anything in the folder whose name is the same in NFC.
std::string free_name(Downloads& downloads, const StagedDownload& staged, const std::set<std::string>& present) {
  auto taken = [&](const fs::path& candidate) {
    {
      std::lock_guard lock(downloads.in_flight_lock);
      if (downloads.in_flight.count(candidate.string())) return true;
    }
    const std::string name = candidate.filename().string();
    struct stat status {};
    return present.count(to_nfc(name)) != 0 ||
           ::fstatat(staged.folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  };
  return first_free_destination(staged.folder_path, staged.base_name, taken).filename().string();
}

void remove_staging_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Staging folders that no download of this run uses were left by a run that ended before its
// downloads did; only one instance runs per user, so nothing else writes there.
void remove_abandoned_staging_folders(Downloads& downloads, const fs::path& root) {
  std::set<fs::path> in_use;
  {
    std::lock_guard lock(downloads.staged_lock);
    for (const auto& [file, staged] : downloads.staged) in_use.insert(staged.staging_folder);
  }
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("dl-") && in_use.count(it->path()) == 0) {
      remove_staging_folder(it->path());
    }
  }
}

// A private staging folder for one download, in a folder of this user's that only this user can
// enter. Refused when that folder is a link or someone else's.
Result<fs::path> make_staging_folder(Downloads& downloads) {
  fs::path root = downloads.staging_root;
  if (root.empty()) {
    Result<fs::path> cache = cache_directory();
    if (!cache) return cache.error();
    root = *cache / "downloads";
  }
  std::error_code error;
  fs::create_directories(root.parent_path(), error);
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return os_error(root.string(), errno);
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_error(root.string(), errno);
  struct stat status {};
  Result<void> usable;
  if (::fstat(fd, &status) != 0) {
    usable = os_error(root.string(), errno);
  } else if (status.st_uid != ::geteuid()) {
    usable = make_error(root.string() + ": belongs to another user");
  } else if ((status.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
    usable = os_error(root.string(), errno);
  }
  ::close(fd);
  if (!usable) return usable.error();
  remove_abandoned_staging_folders(downloads, root);
  std::string folder = (root / "dl-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return os_error(root.string(), errno);
  return fs::path(folder);
}

// Test builds only: an end-to-end test holds a copy back half-way until the file named by
// TAMVERO_TEST_COPY_GATE exists, to look at the window while a copy is under way.
void wait_at_test_gate(const std::stop_token& stop) {
  if constexpr (TEST_HOOKS) {
    const char* gate = std::getenv("TAMVERO_TEST_COPY_GATE");
    while (gate != nullptr && !stop.stop_requested() && !fs::exists(gate)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else {
    (void)stop;
  }
}

// Copies the staged file into a new file of the folder, for a staging folder on another file
// system. O_EXCL and O_NOFOLLOW: the new name is a regular file made here, or nothing. Gives up
// between blocks once `stop` is requested, and then leaves nothing either. Returns 0 or the errno
// value of the failure.
int copy_into(int source_fd, int folder_fd, const std::string& name, const std::stop_token& stop) {
  const int target = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (target < 0) return errno;
  struct stat source {};
  int failure = ::lseek(source_fd, 0, SEEK_SET) < 0 || ::fstat(source_fd, &source) != 0 ? errno : 0;
  off_t copied = 0;
  bool held = false;
  char buffer[1 << 16];
  while (failure == 0) {
    if (!held && copied >= source.st_size / 2) {
      held = true;
      wait_at_test_gate(stop);
    }
    if (stop.stop_requested()) {
      failure = ECANCELED;
      break;
    }
    const ssize_t read = ::read(source_fd, buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      if (read < 0) failure = errno;
      break;
    }
    for (ssize_t done = 0; done < read && failure == 0;) {
      const ssize_t written = ::write(target, buffer + done, std::size_t(read - done));
      if (written < 0 && errno != EINTR) failure = errno;
      if (written > 0) done += written;
    }
    copied += read;
  }
  if (failure == 0 && ::fsync(target) != 0) failure = errno;
  if (::close(target) != 0 && failure == 0) failure = errno;
  if (failure != 0) ::unlinkat(folder_fd, name.c_str(), 0);
  return failure;
}

// The complete file in a download's staging folder, opened without following links.
struct StagedFile {
  int folder_fd = -1;
  int file_fd = -1;
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (file_fd >= 0) ::close(file_fd);
    if (folder_fd >= 0) ::close(folder_fd);
  }
};

Result<void> open_staged_file(const StagedDownload& staged, StagedFile& file) {
  file.folder_fd = ::open(staged.staging_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (file.folder_fd < 0) return os_error(staged.staging_folder.string(), errno);
  file.file_fd = ::openat(file.folder_fd, STAGED_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file.file_fd < 0) return os_error(STAGED_FILE_NAME, errno);
  struct stat status {};
  if (::fstat(file.file_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return make_error("the download is not a regular file");
  }
  return {};
}

// Puts a complete download into the user's folder under a free name, never over anything: a
// name that appears meanwhile moves it on to the next one. `place` puts it under one name and
// returns 0 or the errno value of the failure. Returns its path.
Result<fs::path> place_under_free_name(Downloads& downloads, const StagedDownload& staged,
                                       const std::function<int(const std::string& name)>& place) {
  std::set<std::string> present = normalized_names(staged.folder->get());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = free_name(downloads, staged, present);
    const int code = place(name);
    if (code == 0) return staged.folder_path / name;
    if (code != EEXIST) return os_error(name, code);
    present.insert(to_nfc(name));
  }
  return make_error("no name was free");
}

// Main thread: moves a complete download from its staging folder into the user's folder.
// Nothing yet (and nothing done) when the two are on different file systems, or the folder's
// takes no RENAME_NOREPLACE: the file has to be copied instead (copy_into_folder).
Result<std::optional<fs::path>> move_into_folder(Downloads& downloads, const StagedDownload& staged) {
  StagedFile file;
  if (Result<void> opened = open_staged_file(staged, file); !opened) return opened.error();
  bool cannot_rename = false;
  Result<fs::path> moved = place_under_free_name(downloads, staged, [&](const std::string& name) {
    if (::renameat2(file.folder_fd, STAGED_FILE_NAME, staged.folder->get(), name.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    const int code = errno;
    cannot_rename = code == EXDEV || code == EINVAL || code == ENOSYS;
    // Ends the search without a file placed.
    return cannot_rename ? ECANCELED : code;
  });
  if (cannot_rename) return std::optional<fs::path>();
  if (!moved) return moved.error();
  return std::optional<fs::path>(*moved);
}

// Worker: copies a complete download into a new file of the user's folder, for a staging folder
// on another file system; a large file takes a while.
Result<fs::path> copy_into_folder(Downloads& downloads, const StagedDownload& staged, const std::stop_token& stop) {
  StagedFile file;
  if (Result<void> opened = open_staged_file(staged, file); !opened) return opened.error();
  return place_under_free_name(downloads, staged, [&](const std::string& name) {
    return copy_into(file.file_fd, staged.folder->get(), name, stop);
  });
}

}  // namespace

FolderDescriptor::~FolderDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::string download_file_name(std::string_view proposed_path, std::size_t max_bytes) {
  const auto cut = proposed_path.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? proposed_path : proposed_path.substr(cut + 1);
  if (!is_valid_utf8(last)) return FALLBACK_NAME;
  std::string name;
  for (char c : last) {
    const auto byte = static_cast<unsigned char>(c);
    name += byte < 0x20 || byte == 0x7F ? '_' : c;
  }
  // Leading dots would make a hidden file (or "." and ".."); leading spaces hide the name.
  const auto start = name.find_first_not_of(". ");
  if (start == std::string::npos) return FALLBACK_NAME;
  return fit_name(to_nfc(std::string_view(name).substr(start)), "", max_bytes);
}

std::string numbered_file_name(std::string_view name, unsigned long n, std::size_t max_bytes) {
  return fit_name(name, " (" + std::to_string(n) + ")", max_bytes);
}

fs::path first_free_destination(const fs::path& folder, std::string_view name,
                                 const std::function<bool(const fs::path&)>& taken, std::size_t max_bytes) {
  fs::path candidate = folder / fs::path(std::string(name));
  for (unsigned long n = 2; taken(candidate); ++n) {
    candidate = folder / fs::path(numbered_file_name(name, n, max_bytes));
  }
  return candidate;
}

bool claim_picker(Downloads& downloads) {
  bool expected = false;
  return downloads.picker_open.compare_exchange_strong(expected, true);
}

DownloadDecision handle_download_event(Desktop& desktop, Downloads& downloads, const DownloadRequest& request) {
  const std::string url = url_text(request.url);
  std::optional<fs::path> folder;
  if (auto settings = desktop.load_settings(); settings && settings->download_dir) {
    std::error_code error;
    if (fs::is_directory(*settings->download_dir, error)) folder = fs::path(*settings->download_dir);
  }
  if (folder) {
    const std::string name = download_file_name(request.proposed_path);
    // The folder is held from here on: what the download writes goes into this folder even if
    // its path is pointed elsewhere before the download ends.
    const int folder_fd = ::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Result<fs::path> staging = folder_fd >= 0 ? make_staging_folder(downloads) : os_error(folder->string(), errno);
    if (!staging) {
      if (folder_fd >= 0) ::close(folder_fd);
      log_line("indirme: indirme klasörü hazırlanamadı: " + staging.error().message);
      notify_logged(desktop, "İndirilemedi", name);
      return {};
    }
    StagedDownload staged{std::make_shared<FolderDescriptor>(folder_fd), *folder, *staging, name, name};
    // Downloads of one name at once get different names from the start.
    staged.name = free_name(downloads, staged, normalized_names(folder_fd));
    const std::string staged_file = (*staging / STAGED_FILE_NAME).string();
    {
      std::lock_guard lock(downloads.in_flight_lock);
      downloads.in_flight.insert((*folder / staged.name).string());
    }
    {
      std::lock_guard lock(downloads.staged_lock);
      downloads.staged[staged_file] = std::move(staged);
    }
    {
      std::lock_guard lock(downloads.requested_destinations_lock);
      downloads.requested_destinations[url] = staged_file;
    }
    return {true, staged_file, false};
  }
  {
    std::lock_guard lock(downloads.cancelled_for_picker_lock);
    downloads.cancelled_for_picker.insert(url);
  }
  if (!claim_picker(downloads)) {
    log_line("indirme: seçici zaten açık, atlandı: " + url);
    return {};
  }
  open_download_folder_picker(desktop, downloads, url);
  return {};
}

namespace {

// A download in the user's folder: shown in the file manager, then announced.
void announce_saved(Desktop& desktop, const std::string& path) {
  // The notification follows the reveal, so the user sees them in that order.
  desktop.reveal_file(path, [&desktop, body = display_name(path).value_or("dosya")](Result<void> revealed) {
    if (!revealed) log_line("indirme: Finder/Gezgin'de gösterilemedi: " + revealed.error().message);
    notify_logged(desktop, "İndirildi", body);
  });
}

void announce_failed(Desktop& desktop, const std::string& url, const std::string& path) {
  log_line("indirme başarısız: " + url);
  notify_logged(desktop, "İndirilemedi", display_name(path).value_or(url));
}

// The copy into a folder on another file system runs on a worker, so a large file does not hold
// the window; the user hears of the download once it is in place. When the shell ends first,
// the partial copy is removed and nothing is said.
void copy_in_background(Desktop& desktop, Downloads& downloads, StagedDownload staged, std::string url) {
  desktop.run_in_background([&desktop, &downloads, staged = std::move(staged), url = std::move(url),
                             stop = desktop.stop_token()] {
    Result<fs::path> copied = copy_into_folder(downloads, staged, stop);
    remove_staging_folder(staged.staging_folder);
    if (stop.stop_requested()) return;
    desktop.post_to_main([&desktop, copied = std::move(copied), url,
                          planned = (staged.folder_path / staged.name).string()] {
      if (copied) {
        announce_saved(desktop, copied->string());
        return;
      }
      log_line("indirme: dosya indirme klasörüne taşınamadı: " + copied.error().message);
      announce_failed(desktop, url, planned);
    });
  });
}

}  // namespace

void handle_download_event(Desktop& desktop, Downloads& downloads, const DownloadFinished& report) {
  const std::string url = url_text(report.url);
  std::optional<std::string> path = report.path;
  if (!path) {
    std::lock_guard lock(downloads.requested_destinations_lock);
    if (auto it = downloads.requested_destinations.find(url); it != downloads.requested_destinations.end()) {
      path = std::move(it->second);
      downloads.requested_destinations.erase(it);
    }
  }
  std::optional<StagedDownload> staged;
  if (path) {
    std::lock_guard lock(downloads.staged_lock);
    if (auto it = downloads.staged.find(*path); it != downloads.staged.end()) {
      staged = std::move(it->second);
      downloads.staged.erase(it);
    }
  }
  if (staged) {
    {
      std::lock_guard lock(downloads.in_flight_lock);
      downloads.in_flight.erase((staged->folder_path / staged->name).string());
    }
    // What the user sees is the file in their folder, never the staging file.
    path = (staged->folder_path / staged->name).string();
    bool success = report.success;
    if (success) {
      Result<std::optional<fs::path>> moved = move_into_folder(downloads, *staged);
      if (moved && !*moved) {
        copy_in_background(desktop, downloads, std::move(*staged), url);
        return;
      }
      if (moved) {
        path = (*moved)->string();
      } else {
        log_line("indirme: dosya indirme klasörüne taşınamadı: " + moved.error().message);
        success = false;
      }
    }
    remove_staging_folder(staged->staging_folder);
    if (!success) {
      announce_failed(desktop, url, *path);
      return;
    }
  }

  if (report.success) {
    if (path) announce_saved(desktop, *path);
    return;
  }

  bool denied_for_picker = false;
  {
    std::lock_guard lock(downloads.cancelled_for_picker_lock);
    denied_for_picker = downloads.cancelled_for_picker.erase(url) > 0;
  }
  if (denied_for_picker) {
    log_line("indirme: klasör seçimi için iptal edildi (sessiz): " + url);
    return;
  }
  if (!path) return;
  announce_failed(desktop, url, *path);
}

void open_download_folder_picker(Desktop& desktop, Downloads& downloads, std::optional<std::string> restart_url) {
  auto downloads_folder = desktop.user_downloads_folder();
  FolderPickerOptions options{PICKER_TITLE, downloads_folder ? *downloads_folder : desktop.temporary_folder()};
  desktop.pick_folder(options, [&desktop, &downloads, restart_url = std::move(restart_url)](FolderChoice choice) {
    complete_download_folder_picker(desktop, downloads, restart_url, std::move(choice));
  });
}

void complete_download_folder_picker(Desktop& desktop, Downloads& downloads,
                                     const std::optional<std::string>& restart_url, FolderChoice choice) {
  // First, whatever the outcome: from here on a new picker may open.
  downloads.picker_open.store(false);
  if (!choice) return;
  if (!*choice) {
    log_line("indirme: klasör seçimi okunamadı: " + choice->error().message);
    return;
  }
  auto settings = desktop.load_settings();
  Settings updated = settings ? *settings : Settings{};
  updated.download_dir = choice->value().string();
  if (auto saved = desktop.save_settings(updated); !saved) {
    log_line("indirme: ayar yazılamadı: " + saved.error().message);
    return;
  }
  if (!restart_url) return;
  Window* window = desktop.find_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) {
    log_line("indirme: ana pencere yok, yeniden başlatılamadı");
    return;
  }
  if (auto navigated = window->navigate(*restart_url); !navigated) {
    log_line("indirme: yeniden başlatılamadı: " + navigated.error().message);
  }
}

}  // namespace tamvero
