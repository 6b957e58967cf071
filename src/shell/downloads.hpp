// Saving the web view's downloads into the folder the user chose, never over an existing file,
// and asking for that folder when there is none. The decisions are here; the desktop carries
// them out through its roles (settings, folder picker, file manager, notifications).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/os/folder.hpp"
#include "roles/download_hook.hpp"
#include "roles/file_manager.hpp"
#include "roles/folder_picker.hpp"
#include "roles/main_thread.hpp"
#include "roles/notifier.hpp"
#include "shell/windows.hpp"
#include "store/settings_store.hpp"

namespace tamvero {

// A download that the web view writes into a private staging folder of its own. Nothing in the
// user's folder is written until it is complete; then it is moved into the folder held since
// the download was requested, so a link or a swapped folder cannot send it elsewhere.
struct StagedDownload {
  std::shared_ptr<os::HeldFolder> folder;
  std::filesystem::path folder_path;     // for the reveal and the notification only
  std::filesystem::path staging_folder;  // removed when the download ends
  std::string base_name;                 // the name the download offers, before numbering
  std::string name;                      // the free name chosen at the request
};

// The roles the download hook uses: the chosen folder, the picker and, after a denial, the main
// window to send back to the download; the file manager and notifications to announce a file;
// the hop for a copy into another file system.
struct DownloadRoles {
  MainThread& main_thread;
  Windows& windows;
  SettingsStore& settings;
  FolderPicker& folder_picker;
  FileManager& file_manager;
  Notifier& notifier;
};

// The shared download state, one for the whole run, created empty at assembly (in AppState). Each table has
// its own lock, held for one insertion, lookup or removal; no two are ever held together.
struct Downloads {
  // URL text -> the destination chosen for the latest allowed download of that URL.
  std::map<std::string, std::string> requested_destinations;
  std::mutex requested_destinations_lock;
  // URL texts of downloads denied because no folder was chosen; their failure report is silent.
  std::set<std::string> cancelled_for_picker;
  std::mutex cancelled_for_picker_lock;
  // Destinations handed to downloads that have not finished: taken, even before a byte is on
  // disk, so that two downloads of one name never get the same file.
  std::set<std::string> in_flight;
  std::mutex in_flight_lock;
  // Staging file path -> the download written there.
  std::map<std::string, StagedDownload> staged;
  std::mutex staged_lock;
  // Where the staging folders are made; set once at assembly. Empty: downloads/ in the cache
  // directory ($XDG_CACHE_HOME/com.tamvero.desktop).
  std::filesystem::path staging_root;
  // True while the download-folder picker is open. Claimed with compare-and-set by whoever
  // opens it (a download, the menu); cleared by the picker's completion.
  std::atomic<bool> picker_open{false};
};

// Claims the picker: true when it was closed and is now ours to open.
bool claim_picker(Downloads& downloads);

// The web view's download hook, main thread.
DownloadDecision handle_download_event(const DownloadRoles& roles, Downloads& downloads, const DownloadRequest& request);
void handle_download_event(const DownloadRoles& roles, Downloads& downloads, const DownloadFinished& report);

// Opens the download-folder picker. The caller has just claimed `picker_open` with
// claim_picker and calls this only when the claim succeeded. Returns at once. With a restart
// URL, the main window is sent there again once a folder has been stored, so that the denied
// download comes back.
void open_download_folder_picker(FolderPicker& picker, SettingsStore& settings, Windows& windows, Downloads& downloads,
                                 std::optional<std::string> restart_url);

// The picker's completion steps, on the thread that delivers the user's choice.
void complete_download_folder_picker(SettingsStore& settings, Windows& windows, Downloads& downloads,
                                     const std::optional<std::string>& restart_url, FolderChoice choice);

// The pieces of the destination rule, pure.

// The longest file name Linux file systems take, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// The plain file name to save under, from the web view's proposed path: its final component
// (after the last "/" or "\"), with control characters replaced by "_", leading dots and
// spaces dropped, in Unicode NFC (so that two spellings of one name are one name), as this
// system's file systems take it (os::usable_file_name: on Windows no reserved character, device
// name or trailing dot) and at most max_bytes kept; "indirme" when nothing usable is left or
// the name is not valid UTF-8. The result never names a path, "." or "..", nor a hidden file.
std::string download_file_name(std::string_view proposed_path, std::size_t max_bytes = MAX_FILE_NAME_BYTES);

// The n-th candidate of a name (n >= 2): "stem (n).ext", or "stem (n)" without extension. The
// extension is the text after the last dot, unless that dot is the first character. A result
// over max_bytes is shortened in the stem.
std::string numbered_file_name(std::string_view name, unsigned long n, std::size_t max_bytes = MAX_FILE_NAME_BYTES);

// The first of name, name (2), name (3), ... in the folder that `taken` refuses. No upper bound.
std::filesystem::path first_free_destination(const std::filesystem::path& folder, std::string_view name,
                                             const std::function<bool(const std::filesystem::path&)>& taken,
                                             std::size_t max_bytes = MAX_FILE_NAME_BYTES);

}  // namespace tamvero
