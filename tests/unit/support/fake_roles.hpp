// One fake per role the desktop plays, each recording what the shell asks of it, and a bundle
// of them all for the handlers that take every role. Fakes that a test orders against each
// other write their calls into one shared log.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/os/files.hpp"
#include "shell/app_builder.hpp"

namespace tamvero::testing {

// The calls of several fakes in the order they were made; null: not recorded.
using CallLog = std::vector<std::string>*;

inline void record(CallLog log, std::string call) {
  if (log != nullptr) log->push_back(std::move(call));
}

// Main-thread tasks wait in a queue that the test pumps; background work runs on real threads,
// as it does in the shell.
class FakeMainThread : public MainThread {
 public:
  bool post_to_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    if (loop_ended_) return false;
    main_tasks_.push_back(std::move(task));
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void run_in_background(std::function<void()> task) override {
    workers_.emplace_back([this, task = std::move(task)] {
      task();
      ++background_done;
    });
  }
  std::stop_token stop_token() const override { return stop_.get_token(); }

  void request_stop() { stop_.request_stop(); }
  // The event loop ends: later posts are refused and queued tasks are destroyed unrun.
  void end_loop() {
    std::deque<std::function<void()>> unrun;
    std::lock_guard lock(mutex_);
    loop_ended_ = true;
    unrun.swap(main_tasks_);
  }
  std::size_t queued_main_tasks() {
    std::lock_guard lock(mutex_);
    return main_tasks_.size();
  }
  // Runs main-thread tasks until `done` holds or five seconds pass; returns `done()`.
  template <class Pred>
  bool pump_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (!main_tasks_.empty()) {
          task = std::move(main_tasks_.front());
          main_tasks_.pop_front();
        }
      }
      if (task) {
        task();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return done();
  }

  std::atomic<int> background_done{0};  // background tasks that have returned

 private:
  std::stop_source stop_;
  bool loop_ended_ = false;
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<std::function<void()>> main_tasks_;
  std::vector<std::jthread> workers_;  // declared last: joined before the rest goes
};

class FakeWindow : public Window {
 public:
  explicit FakeWindow(WindowOptions options) : options(std::move(options)) {}
  const std::string& label() const override { return options.label; }
  Result<void> navigate(std::string_view url) override {
    if (navigate_error) return make_error(*navigate_error);
    navigations.emplace_back(url);
    return {};
  }
  std::string uri() const override { return current_uri; }
  Result<void> evaluate_script(std::string_view source) override {
    if (evaluate_error) return make_error(*evaluate_error);
    scripts.emplace_back(source);
    return {};
  }
  void show() override { ++shows; }
  Result<void> set_badge_count(std::optional<std::int64_t> count) override {
    badges.push_back(count);
    return {};
  }

  WindowOptions options;
  std::vector<std::string> navigations;
  std::vector<std::string> scripts;
  std::vector<std::optional<std::int64_t>> badges;
  std::optional<std::string> navigate_error;
  std::string current_uri;
  std::optional<std::string> evaluate_error;
  int shows = 0;
};

class FakeWindows : public Windows {
 public:
  Result<Window*> create_window(const WindowOptions& options) override {
    record(calls, "create_window " + options.label);
    if (create_window_error) return make_error(*create_window_error);
    auto window = std::make_shared<FakeWindow>(options);
    Window* handle = window.get();
    windows[options.label] = std::move(window);
    return handle;
  }
  Window* find_window(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::weak_ptr<Window> window_handle(std::string_view label) override {
    auto it = windows.find(std::string(label));
    return it == windows.end() ? std::weak_ptr<Window>() : std::weak_ptr<Window>(it->second);
  }
  // The user closes the window: handles to it say it is gone.
  void close_window(const std::string& label) { windows.erase(label); }
  FakeWindow* window(const std::string& label) { return static_cast<FakeWindow*>(find_window(label)); }

  CallLog calls = nullptr;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows;
  std::optional<std::string> create_window_error;
};

class FakeMenuItem : public MenuItem {
 public:
  Result<void> set_enabled(bool value) override {
    if (set_enabled_error) return make_error(*set_enabled_error);
    enabled_ = value;
    changes.push_back(value);
    return {};
  }
  bool enabled() const override { return enabled_; }

  std::string id;
  std::string text;
  bool enabled_ = false;
  std::vector<bool> changes;
  std::optional<std::string> set_enabled_error;
};

class FakeMenus : public Menus {
 public:
  Result<MenuItem*> create_menu_item(const std::string& id, const std::string& text, bool enabled) override {
    record(calls, "create_menu_item " + id);
    if (create_menu_item_error) return make_error(*create_menu_item_error);
    auto item = std::make_unique<FakeMenuItem>();
    item->id = id;
    item->text = text;
    item->enabled_ = enabled;
    FakeMenuItem* handle = item.get();
    menu_items.push_back(std::move(item));
    return handle;
  }
  Result<void> install_menu(const std::vector<MenuEntry>& bar, MenuHandler handler) override {
    record(calls, "install_menu");
    if (install_menu_error) return make_error(*install_menu_error);
    menu_bar = bar;
    menu_handler = std::move(handler);
    return {};
  }

  CallLog calls = nullptr;
  std::vector<std::unique_ptr<FakeMenuItem>> menu_items;
  std::optional<std::string> create_menu_item_error;
  std::vector<MenuEntry> menu_bar;
  MenuHandler menu_handler;
  std::optional<std::string> install_menu_error;
};

class FakeTrayIcon : public TrayIcon {
 public:
  explicit FakeTrayIcon(TrayOptions options) : options(std::move(options)) {}
  Result<void> set_image(const Image& image) override {
    if (set_image_error) return make_error(*set_image_error);
    images.push_back(image);
    return {};
  }

  TrayOptions options;
  std::vector<Image> images;
  std::optional<std::string> set_image_error;
};

class FakeTray : public Tray {
 public:
  Result<void> create_tray(const TrayOptions& options) override {
    record(calls, "create_tray " + options.id);
    if (create_tray_error) return make_error(*create_tray_error);
    std::lock_guard lock(mutex_);
    trays[options.id] = std::make_unique<FakeTrayIcon>(options);
    return {};
  }
  TrayIcon* find_tray(std::string_view id) override {
    std::lock_guard lock(mutex_);
    auto it = trays.find(std::string(id));
    return it == trays.end() ? nullptr : it->second.get();
  }
  FakeTrayIcon* tray(const std::string& id) { return static_cast<FakeTrayIcon*>(find_tray(id)); }

  CallLog calls = nullptr;
  std::map<std::string, std::unique_ptr<FakeTrayIcon>> trays;
  std::optional<std::string> create_tray_error;

 private:
  std::mutex mutex_;
};

// Decodes nothing: the image carries the file's bytes, so a test sees which file it was.
class FakeImageDecoder : public ImageDecoder {
 public:
  Result<Image> decode_png(std::string_view bytes) override {
    if (decode_error) return make_error(*decode_error);
    return Image{44, 44, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  }
  std::optional<std::string> decode_error;
};

class FakeLifetime : public AppLifetime {
 public:
  void quit() override { ++quits; }
  void restart() override { ++restarts; }
  int quits = 0;
  int restarts = 0;
};

class FakeDialogs : public Dialogs {
 public:
  struct Shown {
    std::string title, message, button;
  };
  void show_message(const std::string& title, const std::string& message, const std::string& button) override {
    shown.push_back({title, message, button});
  }
  std::vector<Shown> shown;
};

// Answers at once, on the calling thread.
class FakeNotifier : public Notifier {
 public:
  void notify(const std::string& title, const std::string& body, std::function<void(Result<void>)> done) override {
    record(calls, "notify");
    notifications.emplace_back(title, body);
    done(notify_error ? Result<void>(make_error(*notify_error)) : Result<void>());
  }
  CallLog calls = nullptr;
  std::vector<std::pair<std::string, std::string>> notifications;  // title, body
  std::optional<std::string> notify_error;
};

// Answers at once, on the calling thread.
class FakeFileManager : public FileManager {
 public:
  void reveal_file(const std::filesystem::path& file, std::function<void(Result<void>)> done) override {
    record(calls, "reveal_file");
    Result<std::string> text = os::utf8_from_path(file);
    revealed.push_back(text ? *text : std::string());
    done(reveal_error ? Result<void>(make_error(*reveal_error)) : Result<void>());
  }
  CallLog calls = nullptr;
  std::vector<std::string> revealed;
  std::optional<std::string> reveal_error;
};

class FakeFolderPicker : public FolderPicker {
 public:
  // The chooser stays open until the test answers it with answer_picker.
  void pick_folder(const FolderPickerOptions& options, std::function<void(FolderChoice)> done) override {
    picked.push_back(options);
    picker_done = std::move(done);
  }
  void answer_picker(FolderChoice choice) {
    auto done = std::move(picker_done);
    picker_done = nullptr;
    done(std::move(choice));
  }
  Result<std::filesystem::path> user_downloads_folder() override {
    if (!downloads_folder) return make_error("no Downloads folder");
    return *downloads_folder;
  }
  std::filesystem::path temporary_folder() override { return temp_folder; }

  std::vector<FolderPickerOptions> picked;
  std::function<void(FolderChoice)> picker_done;
  std::optional<std::filesystem::path> downloads_folder;
  std::filesystem::path temp_folder = "/tmp";
};

class FakeSettingsStore : public SettingsStore {
 public:
  Result<Settings> load_settings() override {
    if (!stored_settings) return make_error("no settings file");
    return *stored_settings;
  }
  Result<void> save_settings(const Settings& settings) override {
    if (on_save) on_save();
    if (save_error) return make_error(*save_error);
    saved.push_back(settings);
    stored_settings = settings;
    return {};
  }
  std::optional<Settings> stored_settings;  // nullopt: the file cannot be read
  std::vector<Settings> saved;
  std::optional<std::string> save_error;
  std::function<void()> on_save;
};

class FakeDeepLinks : public DeepLinks {
 public:
  Result<void> register_schemes() override {
    record(calls, "register_schemes");
    if (register_error) return make_error(*register_error);
    return {};
  }
  Result<std::optional<std::vector<std::string>>> current_links() override {
    if (current_links_error) return make_error(*current_links_error);
    return start_links;
  }
  void on_new_links(DeepLinkHandler handler) override { new_links = std::move(handler); }

  CallLog calls = nullptr;
  std::optional<std::string> register_error;
  std::optional<std::vector<std::string>> start_links;
  std::optional<std::string> current_links_error;
  DeepLinkHandler new_links;
};

class FakeNetworkMonitor : public NetworkMonitor {
 public:
  void watch_network(std::function<void(bool)> on_change) override { network_changed = std::move(on_change); }
  std::function<void(bool)> network_changed;  // the shell's network watcher, once it watches
};

// Every role's fake, their calls in one log, and the bundle the builder's handlers receive.
struct FakeRoles {
  FakeRoles() {
    windows.calls = &calls;
    menus.calls = &calls;
    tray.calls = &calls;
    notifier.calls = &calls;
    file_manager.calls = &calls;
    deep_links.calls = &calls;
  }
  FakeRoles(const FakeRoles&) = delete;
  FakeRoles& operator=(const FakeRoles&) = delete;

  DesktopRoles roles() {
    return {main_thread, lifetime, windows,      menus,         tray,     images,     dialogs,
            notifier,    file_manager, folder_picker, settings, deep_links, network};
  }

  std::vector<std::string> calls;
  FakeLifetime lifetime;
  FakeWindows windows;
  FakeMenus menus;
  FakeTray tray;
  FakeImageDecoder images;
  FakeDialogs dialogs;
  FakeNotifier notifier;
  FakeFileManager file_manager;
  FakeFolderPicker folder_picker;
  FakeSettingsStore settings;
  FakeDeepLinks deep_links;
  FakeNetworkMonitor network;
  // Last: its workers are joined before the other fakes go.
  FakeMainThread main_thread;
};

}  // namespace tamvero::testing
