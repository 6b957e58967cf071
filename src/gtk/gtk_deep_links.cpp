// The deep-link service on freedesktop desktops: a desktop entry for the current user that
// runs this executable with the link, made the default handler of the scheme through GIO
// (mimeapps.list), and the links that the start and second launches carry.
#include <gio/gdesktopappinfo.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "core/config.hpp"
#include "core/embedded.hpp"
#include "core/install_tree.hpp"
#include "gtk/gtk_internal.hpp"
#include "policy/deep_link.hpp"
#include "shell/desktop_entry.hpp"

namespace tamvero::gtk {

namespace {

constexpr char ENTRY_GROUP[] = "Desktop Entry";

// The package's own entry with Exec pointed at `program`: the same name, icon, categories
// and window class, so that replacing the installed entry for this user changes only which
// executable opens the links.
Result<std::string> user_desktop_entry(const std::string& program,
                                       const std::vector<std::string>& schemes) {
  GKeyFile* entry = g_key_file_new();
  const std::string_view source = embedded::desktop_entry();
  GError* error = nullptr;
  if (!g_key_file_load_from_data(entry, source.data(), source.size(), G_KEY_FILE_KEEP_TRANSLATIONS,
                                 &error)) {
    g_key_file_free(entry);
    return take_error(error, "masaüstü girdisi okunamadı");
  }
  g_key_file_set_string(entry, ENTRY_GROUP, "Exec", desktop_entry_exec(program).c_str());
  // The entry goes from menus once `program` is gone (the package removed, say).
  g_key_file_set_string(entry, ENTRY_GROUP, "TryExec", program.c_str());
  // It may not send the launch anywhere but to `program`.
  g_key_file_remove_key(entry, ENTRY_GROUP, "DBusActivatable", nullptr);

  std::vector<std::string> types;
  gchar** listed = g_key_file_get_string_list(entry, ENTRY_GROUP, "MimeType", nullptr, nullptr);
  for (gchar** t = listed; t && *t; ++t) types.emplace_back(*t);
  g_strfreev(listed);
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  }
  std::vector<const gchar*> list;
  for (const auto& type : types) list.push_back(type.c_str());
  g_key_file_set_string_list(entry, ENTRY_GROUP, "MimeType", list.data(), list.size());

  gchar* data = g_key_file_to_data(entry, nullptr, nullptr);
  std::string text = data;
  g_free(data);
  g_key_file_free(entry);
  return text;
}

// The program an existing entry at `path` starts, when that is the running executable, perhaps
// under another name: the per-user install points its entry at a link that outlives updates.
std::optional<std::string> entry_program_for(const std::string& path,
                                             const std::filesystem::path& executable) {
  GKeyFile* entry = g_key_file_new();
  std::optional<std::string> program;
  if (g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(entry, ENTRY_GROUP, "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      // A package's entry names the program alone, as found on PATH.
      gchar* found = g_path_is_absolute(argv[0]) ? g_strdup(argv[0]) : g_find_program_in_path(argv[0]);
      std::error_code failed;
      const auto target = found ? std::filesystem::canonical(found, failed) : std::filesystem::path();
      if (found && !failed && target == executable) program = found;
      g_free(found);
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(entry);
  return program;
}

// Whether the entry `info` already does all a user entry would: it starts the running
// executable, handles every scheme, and (when it is the user's own) leaves menus with the
// program. A package's entry in a system folder goes with the package.
bool serves_links(GDesktopAppInfo* info, const std::filesystem::path& executable,
                  const std::vector<std::string>& schemes) {
  const char* file = g_desktop_app_info_get_filename(info);
  if (file == nullptr || !entry_program_for(file, executable)) return false;
  const char* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    bool listed = false;
    for (const char* const* t = types; t && *t && !listed; ++t) listed = type == *t;
    if (!listed) return false;
  }
  gchar* user_folder = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  const bool users = g_str_has_prefix(file, user_folder);
  g_free(user_folder);
  return !users || g_desktop_app_info_has_key(info, "TryExec");
}

Result<void> set_default_for(GAppInfo* info, const std::vector<std::string>& schemes) {
  GError* error = nullptr;
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(info, type.c_str(), &error)) return take_error(error, type);
  }
  return {};
}

// A program run from its build folder takes the links only while nobody else handles them:
// `make run` must not leave the user's installed shell without its links.
bool leaves_links_to_another(const std::filesystem::path& executable, const std::vector<std::string>& schemes) {
  if (!g_file_test((executable.parent_path() / "web-extensions").c_str(), G_FILE_TEST_IS_DIR)) return false;
  for (const auto& scheme : schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    GAppInfo* current = g_app_info_get_default_for_type(type.c_str(), FALSE);
    if (current == nullptr) continue;
    const char* file = G_IS_DESKTOP_APP_INFO(current) ? g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(current))
                                                      : nullptr;
    const bool ours = file && entry_program_for(file, executable);
    g_object_unref(current);
    if (!ours) return true;
  }
  return false;
}

}  // namespace

Result<void> GtkDesktop::register_schemes() {
  if (deep_link_schemes.empty()) return {};
  auto executable = executable_path();
  if (!executable) return executable.error();
  if (leaves_links_to_another(*executable, deep_link_schemes)) return {};

  const std::string id = std::string(IDENTIFIER) + ".desktop";
  if (GDesktopAppInfo* installed = g_desktop_app_info_new(id.c_str())) {
    // The package's own entry, or one that an earlier start or the per-user install wrote,
    // already serves: nothing to write, it only becomes the default.
    const bool serves = serves_links(installed, *executable, deep_link_schemes);
    Result<void> result = serves ? set_default_for(G_APP_INFO(installed), deep_link_schemes) : Result<void>();
    g_object_unref(installed);
    if (serves) return result;
  }

  gchar* directory = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  const std::string dir = directory;
  g_free(directory);
  const std::string path = dir + "/" + id;
  const std::string program = entry_program_for(path, *executable).value_or(executable->string());

  auto text = user_desktop_entry(program, deep_link_schemes);
  if (!text) return text.error();
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) {
    return make_error(dir + ": " + g_strerror(errno));
  }
  GError* error = nullptr;
  // Written to a temporary file and renamed, so a desktop never reads half an entry.
  if (!g_file_set_contents(path.c_str(), text->data(), gssize(text->size()), &error)) {
    return take_error(error, path);
  }

  // Loaded from the file just written rather than by id: GIO's index of entries may predate it.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) return make_error(path + ": GIO masaüstü girdisini yükleyemedi");
  Result<void> result = set_default_for(G_APP_INFO(info), deep_link_schemes);
  g_object_unref(info);
  return result;
}

Result<std::optional<std::vector<std::string>>> GtkDesktop::current_links() { return current_link_; }

void GtkDesktop::on_new_links(DeepLinkHandler handler) { on_new_links_ = std::move(handler); }

void GtkDesktop::take_start_command_line(const std::vector<std::string>& args) {
  if (deep_link_schemes.empty()) return;
  auto link = command_line_link(args, deep_link_schemes);
  if (!link) {
    current_link_ = link.error();
  } else if (*link) {
    current_link_ = std::optional<std::vector<std::string>>({**link});
  }
}

void GtkDesktop::offer_command_line(const std::vector<std::string>& args) {
  if (deep_link_schemes.empty()) return;
  auto link = command_line_link(args, deep_link_schemes);
  if (!link || !*link) return;
  const std::vector<std::string> links = {**link};
  current_link_ = std::optional<std::vector<std::string>>(links);
  // Delivered at once, before the second-instance handler runs.
  if (on_new_links_) on_new_links_(links);
}

}  // namespace tamvero::gtk
