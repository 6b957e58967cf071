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
#include "platform/gtk/gtk_internal.hpp"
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
  // Neither may send the launch anywhere but to `program`.
  g_key_file_remove_key(entry, ENTRY_GROUP, "TryExec", nullptr);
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

// The program an existing entry at `path` starts, when that is the running executable under
// another name: the per-user install points its entry at a link that outlives updates.
std::optional<std::string> entry_program_for(const std::string& path,
                                             const std::filesystem::path& executable) {
  GKeyFile* entry = g_key_file_new();
  std::optional<std::string> program;
  if (g_key_file_load_from_file(entry, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(entry, ENTRY_GROUP, "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && g_path_is_absolute(argv[0])) {
      std::error_code failed;
      const auto target = std::filesystem::canonical(argv[0], failed);
      if (!failed && target == executable) program = argv[0];
    }
    g_strfreev(argv);
    g_free(exec);
  }
  g_key_file_free(entry);
  return program;
}

}  // namespace

Result<void> GtkDesktop::register_schemes() {
  if (deep_link_schemes.empty()) return {};
  auto executable = executable_path();
  if (!executable) return executable.error();

  gchar* directory = g_build_filename(g_get_user_data_dir(), "applications", nullptr);
  const std::string dir = directory;
  g_free(directory);
  const std::string path = dir + "/" + std::string(IDENTIFIER) + ".desktop";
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
  Result<void> result;
  for (const auto& scheme : deep_link_schemes) {
    const std::string type = "x-scheme-handler/" + scheme;
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      result = take_error(error, type);
      break;
    }
  }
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
