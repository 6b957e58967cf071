// The download hook and the download-folder picker: where each file goes, what the user is
// told, and how a download denied for lack of a folder comes back.
#include "shell/downloads.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stop_token>
#include <system_error>
#include <thread>

#include <algorithm>
#include <utility>

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/os/folder.hpp"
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

// A path as UTF-8 text, for the tables and the log lines.
std::string text_of(const fs::path& path) {
  Result<std::string> text = os::utf8_from_path(path);
  return text ? *text : std::string();
}

std::string file_name_of(const fs::path& path) { return text_of(path.filename()); }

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

// The file's name for the user: its final component when that is valid UTF-8. Where names are
// UTF-16, invalid bytes become U+FFFD on the way; such a name is no longer the text's own end.
std::optional<std::string> display_name(const std::string& path) {
  std::string name = file_name_of(os::path_from_utf8(path));
  if (name.empty() || !is_valid_utf8(name) || !path.ends_with(name)) return std::nullopt;
  return name;
}

void notify_logged(Notifier& notifier, const std::string& title, const std::string& body) {
  notifier.notify(title, body, [](Result<void> shown) {
    if (!shown) log_line("indirme: bildirim gösterilemedi: " + shown.error().message);
  });
}

// The folder's names in NFC: a file whose name is spelled in another normal form looks the same
// to the user, so it takes the name too.
std::set<std::string> normalized_names(const os::HeldFolder& folder) {
  std::set<std::string> names;
  for (const std::string& name : folder.names()) names.insert(to_nfc(name));
  return names;
}

// The first free name for this file in the folder, counting up from the name it offers: names of downloads still under way count as
// taken, and so does anything in the folder whose name is the same in NFC.
std::string free_name(Downloads& downloads, const StagedDownload& staged, const std::set<std::string>& present) {
  auto taken = [&](const fs::path& candidate) {
    {
      std::lock_guard lock(downloads.in_flight_lock);
      if (downloads.in_flight.count(text_of(candidate))) return true;
    }
    const std::string name = file_name_of(candidate);
    return present.count(to_nfc(name)) != 0 || staged.folder->has_entry(name);
  };
  return file_name_of(first_free_destination(staged.folder_path, staged.base_name, taken));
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
    if (file_name_of(it->path()).starts_with("dl-") && in_use.count(it->path()) == 0) {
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
  if (Result<void> usable = os::make_private_folder_in_place(root); !usable) return usable.error();
  remove_abandoned_staging_folders(downloads, root);
  Result<fs::path> folder = os::make_private_directory(root, "dl-");
  if (!folder) return make_error(text_of(root) + ": " + folder.error().message);
  return folder;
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

// What became of putting a download under one name.
struct PlaceOutcome {
  os::MoveOutcome outcome = os::MoveOutcome::failed;
  Error failure;
};

// Copies the staged file into a new file of the folder, for a staging folder on another file
// system: the new name is a regular file made here, or nothing. Gives up between blocks once
// `stop` is requested, and then leaves nothing either.
PlaceOutcome copy_into(os::ReadableFile& source, const os::HeldFolder& folder, const std::string& name,
                       const std::stop_token& stop) {
  os::CreateError create_failure;
  os::File target = folder.create_new_file(name, create_failure);
  if (!target.is_open()) {
    if (create_failure.exists) return {os::MoveOutcome::exists, {}};
    return {os::MoveOutcome::failed, make_error(name + ": " + create_failure.error.message)};
  }
  Result<void> copied = source.rewind();
  const std::uintmax_t size = source.size();
  std::uintmax_t done = 0;
  bool held = false;
  std::string buffer(1 << 16, '\0');
  while (copied) {
    if (!held && done >= size / 2) {
      held = true;
      wait_at_test_gate(stop);
    }
    if (stop.stop_requested()) {
      copied = make_error("cancelled");
      break;
    }
    Result<std::size_t> read = source.read(buffer.data(), buffer.size());
    if (!read) {
      copied = read.error();
      break;
    }
    if (*read == 0) break;
    copied = target.write_all(std::string_view(buffer.data(), *read));
    done += *read;
  }
  if (copied) copied = target.flush();
  if (Result<void> closed = target.close(); !closed && copied) copied = closed;
  if (copied) return {os::MoveOutcome::moved, {}};
  folder.remove_file(name);
  return {os::MoveOutcome::failed, make_error(name + ": " + copied.error().message)};
}

// The complete file in a download's staging folder, opened without following links.
struct StagedFile {
  std::shared_ptr<os::HeldFolder> folder;
  os::ReadableFile file;
};

Result<void> open_staged_file(const StagedDownload& staged, StagedFile& file) {
  Result<std::shared_ptr<os::HeldFolder>> folder = os::HeldFolder::open(staged.staging_folder, false);
  if (!folder) return folder.error();
  file.folder = *folder;
  Result<os::ReadableFile> opened = file.folder->open_regular_file(STAGED_FILE_NAME);
  if (!opened) {
    if (opened.error().message == os::NOT_A_REGULAR_FILE) return make_error("the download is not a regular file");
    return opened.error();
  }
  file.file = std::move(*opened);
  return {};
}

// Puts a complete download into the user's folder under a free name, never over anything: a
// name that appears meanwhile moves it on to the next one. `place` puts it under one name.
// Returns its path.
Result<fs::path> place_under_free_name(Downloads& downloads, const StagedDownload& staged,
                                       const std::function<PlaceOutcome(const std::string& name)>& place) {
  std::set<std::string> present = normalized_names(*staged.folder);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = free_name(downloads, staged, present);
    PlaceOutcome placed = place(name);
    if (placed.outcome == os::MoveOutcome::moved) return staged.folder_path / os::path_from_utf8(name);
    if (placed.outcome != os::MoveOutcome::exists) return placed.failure;
    present.insert(to_nfc(name));
  }
  return make_error("no name was free");
}

// Main thread: moves a complete download from its staging folder into the user's folder.
// Nothing yet (and nothing done) when the two are on different file systems, or the folder's
// cannot move without replacing: the file has to be copied instead (copy_into_folder).
Result<std::optional<fs::path>> move_into_folder(Downloads& downloads, const StagedDownload& staged) {
  StagedFile file;
  if (Result<void> opened = open_staged_file(staged, file); !opened) return opened.error();
  bool cannot_rename = false;
  Result<fs::path> moved = place_under_free_name(downloads, staged, [&](const std::string& name) {
    PlaceOutcome placed;
    placed.outcome = file.folder->move_to(STAGED_FILE_NAME, *staged.folder, name, placed.failure);
    // Ends the search without a file placed.
    cannot_rename = placed.outcome == os::MoveOutcome::cannot_move;
    return placed;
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
    return copy_into(file.file, *staged.folder, name, stop);
  });
}

}  // namespace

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
  // Again after fitting: a cut stem may end in a dot or a space.
  const std::string usable =
      os::usable_file_name(fit_name(os::usable_file_name(to_nfc(std::string_view(name).substr(start))), "", max_bytes));
  return usable.empty() ? FALLBACK_NAME : usable;
}

std::string numbered_file_name(std::string_view name, unsigned long n, std::size_t max_bytes) {
  return fit_name(name, " (" + std::to_string(n) + ")", max_bytes);
}

fs::path first_free_destination(const fs::path& folder, std::string_view name,
                                 const std::function<bool(const fs::path&)>& taken, std::size_t max_bytes) {
  fs::path candidate = folder / os::path_from_utf8(name);
  for (unsigned long n = 2; taken(candidate); ++n) {
    candidate = folder / os::path_from_utf8(numbered_file_name(name, n, max_bytes));
  }
  return candidate;
}

bool claim_picker(Downloads& downloads) {
  bool expected = false;
  return downloads.picker_open.compare_exchange_strong(expected, true);
}

DownloadDecision handle_download_event(const DownloadRoles& roles, Downloads& downloads, const DownloadRequest& request) {
  const std::string url = url_text(request.url);
  std::optional<fs::path> folder;
  if (auto settings = roles.settings.load_settings(); settings && settings->download_dir) {
    std::error_code error;
    fs::path chosen = os::path_from_utf8(*settings->download_dir);
    if (fs::is_directory(chosen, error)) folder = chosen;
  }
  if (folder) {
    const std::string name = download_file_name(request.proposed_path);
    // The folder is held from here on: what the download writes goes into this folder even if
    // its path is pointed elsewhere before the download ends.
    Result<std::shared_ptr<os::HeldFolder>> held = os::HeldFolder::open(*folder, true);
    Result<fs::path> staging = held ? make_staging_folder(downloads) : Result<fs::path>(held.error());
    if (!staging) {
      log_line("indirme: indirme klasörü hazırlanamadı: " + staging.error().message);
      notify_logged(roles.notifier, "İndirilemedi", name);
      return {};
    }
    StagedDownload staged{*held, *folder, *staging, name, name};
    // Downloads of one name at once get different names from the start.
    staged.name = free_name(downloads, staged, normalized_names(**held));
    const std::string staged_file = text_of(*staging / STAGED_FILE_NAME);
    {
      std::lock_guard lock(downloads.in_flight_lock);
      downloads.in_flight.insert(text_of(*folder / os::path_from_utf8(staged.name)));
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
  open_download_folder_picker(roles.folder_picker, roles.settings, roles.windows, downloads, url);
  return {};
}

namespace {

// A download in the user's folder: shown in the file manager, then announced.
void announce_saved(const DownloadRoles& roles, const std::string& path) {
  // The notification follows the reveal, so the user sees them in that order.
  Notifier& notifier = roles.notifier;
  roles.file_manager.reveal_file(os::path_from_utf8(path), [&notifier, body = display_name(path).value_or("dosya")](
                                                               Result<void> revealed) {
    if (!revealed) log_line("indirme: Finder/Gezgin'de gösterilemedi: " + revealed.error().message);
    notify_logged(notifier, "İndirildi", body);
  });
}

void announce_failed(Notifier& notifier, const std::string& url, const std::string& path) {
  log_line("indirme başarısız: " + url);
  notify_logged(notifier, "İndirilemedi", display_name(path).value_or(url));
}

// The copy into a folder on another file system runs on a worker, so a large file does not hold
// the window; the user hears of the download once it is in place. When the shell ends first,
// the partial copy is removed and nothing is said.
void copy_in_background(const DownloadRoles& roles, Downloads& downloads, StagedDownload staged, std::string url) {
  roles.main_thread.run_in_background([roles, &downloads, staged = std::move(staged), url = std::move(url),
                                       stop = roles.main_thread.stop_token()] {
    Result<fs::path> copied = copy_into_folder(downloads, staged, stop);
    remove_staging_folder(staged.staging_folder);
    if (stop.stop_requested()) return;
    roles.main_thread.post_to_main([roles, copied = std::move(copied), url,
                                    planned = text_of(staged.folder_path / os::path_from_utf8(staged.name))] {
      if (copied) {
        announce_saved(roles, text_of(*copied));
        return;
      }
      log_line("indirme: dosya indirme klasörüne taşınamadı: " + copied.error().message);
      announce_failed(roles.notifier, url, planned);
    });
  });
}

}  // namespace

void handle_download_event(const DownloadRoles& roles, Downloads& downloads, const DownloadFinished& report) {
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
      downloads.in_flight.erase(text_of(staged->folder_path / os::path_from_utf8(staged->name)));
    }
    // What the user sees is the file in their folder, never the staging file.
    path = text_of(staged->folder_path / os::path_from_utf8(staged->name));
    bool success = report.success;
    if (success) {
      Result<std::optional<fs::path>> moved = move_into_folder(downloads, *staged);
      if (moved && !*moved) {
        copy_in_background(roles, downloads, std::move(*staged), url);
        return;
      }
      if (moved) {
        path = text_of(**moved);
      } else {
        log_line("indirme: dosya indirme klasörüne taşınamadı: " + moved.error().message);
        success = false;
      }
    }
    remove_staging_folder(staged->staging_folder);
    if (!success) {
      announce_failed(roles.notifier, url, *path);
      return;
    }
  }

  if (report.success) {
    if (path) announce_saved(roles, *path);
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
  announce_failed(roles.notifier, url, *path);
}

void open_download_folder_picker(FolderPicker& picker, SettingsStore& settings, Windows& windows, Downloads& downloads,
                                 std::optional<std::string> restart_url) {
  auto downloads_folder = picker.user_downloads_folder();
  FolderPickerOptions options{PICKER_TITLE, downloads_folder ? *downloads_folder : picker.temporary_folder()};
  picker.pick_folder(options, [&settings, &windows, &downloads, restart_url = std::move(restart_url)](FolderChoice choice) {
    complete_download_folder_picker(settings, windows, downloads, restart_url, std::move(choice));
  });
}

void complete_download_folder_picker(SettingsStore& settings_store, Windows& windows, Downloads& downloads,
                                     const std::optional<std::string>& restart_url, FolderChoice choice) {
  // First, whatever the outcome: from here on a new picker may open.
  downloads.picker_open.store(false);
  if (!choice) return;
  if (!*choice) {
    log_line("indirme: klasör seçimi okunamadı: " + choice->error().message);
    return;
  }
  auto settings = settings_store.load_settings();
  Settings updated = settings ? *settings : Settings{};
  updated.download_dir = text_of(choice->value());
  if (auto saved = settings_store.save_settings(updated); !saved) {
    log_line("indirme: ayar yazılamadı: " + saved.error().message);
    return;
  }
  if (!restart_url) return;
  Window* window = windows.find_window(MAIN_WINDOW_LABEL);
  if (window == nullptr) {
    log_line("indirme: ana pencere yok, yeniden başlatılamadı");
    return;
  }
  if (auto navigated = window->navigate(*restart_url); !navigated) {
    log_line("indirme: yeniden başlatılamadı: " + navigated.error().message);
  }
}

}  // namespace tamvero
