// The download hook and the download-folder picker: where each file goes, what the user is
// told, and how a download denied for lack of a folder comes back.
#include "shell/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/config.hpp"
#include "core/log.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace tamvero {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t MAX_NAME_BYTES = 255;  // the longest file name Linux file systems take
constexpr char FALLBACK_NAME[] = "indirme";
constexpr char PICKER_TITLE[] = "İndirmeler nereye kaydedilsin?";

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
std::string fit_name(std::string_view name, std::string_view suffix) {
  SplitName parts = split_name(name);
  if (parts.extension && suffix.size() + 1 + parts.extension->size() >= MAX_NAME_BYTES) {
    parts = {name, std::nullopt};
  }
  std::string tail(suffix);
  if (parts.extension) tail += "." + std::string(*parts.extension);
  std::string result(utf8_prefix(parts.stem, MAX_NAME_BYTES - tail.size()));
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

struct Destination {
  fs::path path;
  bool reserved = false;
};

// The destination for a file of this name in the folder, held for this download: names of
// downloads still under way count as taken, and the chosen name is created empty at once
// (never over anything), so a file that appears after the check moves the download on to
// the next name instead of being replaced.
Destination reserve_destination(Downloads& downloads, const fs::path& folder, std::string_view name,
                                const std::string& partial_suffix) {
  auto exists = [](const fs::path& path) {
    std::error_code error;  // a failed status query counts as nothing existing
    return fs::exists(fs::symlink_status(path, error));
  };
  auto taken = [&](const fs::path& candidate) {
    {
      std::lock_guard lock(downloads.in_flight_lock);
      if (downloads.in_flight.count(candidate.string())) return true;
    }
    return exists(candidate) || (!partial_suffix.empty() && exists(candidate.string() + partial_suffix));
  };
  for (;;) {
    Destination destination{first_free_destination(folder, name, taken)};
    const int fd = ::open(destination.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      destination.reserved = true;
    } else if (errno == EEXIST) {
      continue;  // it appeared since the check; the next round skips it
    }
    // Any other failure (a read-only folder, a full disk) is met again by the web view, which
    // then reports the download as failed.
    std::lock_guard lock(downloads.in_flight_lock);
    downloads.in_flight.insert(destination.path.string());
    return destination;
  }
}

}  // namespace

std::string download_file_name(std::string_view proposed_path) {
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
  return fit_name(std::string_view(name).substr(start), "");
}

std::string numbered_file_name(std::string_view name, unsigned long n) {
  return fit_name(name, " (" + std::to_string(n) + ")");
}

fs::path first_free_destination(const fs::path& folder, std::string_view name,
                                 const std::function<bool(const fs::path&)>& taken) {
  fs::path candidate = folder / fs::path(std::string(name));
  for (unsigned long n = 2; taken(candidate); ++n) {
    candidate = folder / fs::path(numbered_file_name(name, n));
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
    const Destination destination =
        reserve_destination(downloads, *folder, download_file_name(request.proposed_path), request.partial_suffix);
    {
      std::lock_guard lock(downloads.requested_destinations_lock);
      downloads.requested_destinations[url] = destination.path.string();
    }
    return {true, destination.path.string(), destination.reserved};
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
  if (path) {
    std::lock_guard lock(downloads.in_flight_lock);
    downloads.in_flight.erase(*path);
  }

  if (report.success) {
    if (!path) return;
    // The notification follows the reveal, so the user sees them in that order.
    desktop.reveal_file(*path, [&desktop, body = display_name(*path).value_or("dosya")](Result<void> revealed) {
      if (!revealed) log_line("indirme: Finder/Gezgin'de gösterilemedi: " + revealed.error().message);
      notify_logged(desktop, "İndirildi", body);
    });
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
  log_line("indirme başarısız: " + url);
  notify_logged(desktop, "İndirilemedi", display_name(*path).value_or(url));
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
