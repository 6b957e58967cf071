// The compiled content rules: looked up in the engine's store, compiled if need be, with the
// private folder that stands in for a cache folder that cannot take them.
#include "gtk/gtk_content_rules.hpp"

#include <glib/gstdio.h>

#include <memory>
#include <utility>

#include "core/log.hpp"

namespace tamvero::gtk {

namespace {

constexpr char RULES_NAME_PREFIX[] = "navigation-";

// The rules on their way out of the store: looked up compiled, compiled if need be.
struct PendingRules {
  ContentRulesReady ready;
  std::string name;
  std::string rules;
  // Set once the cache folder has refused them: why, and the private folder tried instead.
  std::string cache_error;
  std::string temporary_folder;
};

// The engine maps the compiled rules into memory once they are loaded, so their private
// folder can go at once.
void remove_folder(const std::string& folder) {
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) {
      gchar* path = g_build_filename(folder.c_str(), name, nullptr);
      g_remove(path);
      g_free(path);
    }
    g_dir_close(dir);
  }
  g_rmdir(folder.c_str());
}

// Once the rules of this build are compiled, those of earlier builds go.
void remove_other_rules(WebKitUserContentFilterStore* store, const std::string& kept) {
  webkit_user_content_filter_store_fetch_identifiers(
      store, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> kept(static_cast<std::string*>(data));
        auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
        gchar** names = webkit_user_content_filter_store_fetch_identifiers_finish(store, result);
        for (gchar** name = names; name && *name; ++name) {
          if (*name != *kept && g_str_has_prefix(*name, "navigation")) {
            // A set that cannot be removed is only left behind in the cache.
            webkit_user_content_filter_store_remove(
                store, *name, nullptr,
                +[](GObject* source, GAsyncResult* removed, gpointer) {
                  webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), removed,
                                                                 nullptr);
                },
                nullptr);
          }
        }
        g_strfreev(names);
      },
      new std::string(kept));
}

void saved_cb(GObject* source, GAsyncResult* result, gpointer data);

void save(WebKitUserContentFilterStore* store, std::unique_ptr<PendingRules> pending) {
  GBytes* bytes = g_bytes_new(pending->rules.data(), pending->rules.size());
  const std::string name = pending->name;
  webkit_user_content_filter_store_save(store, name.c_str(), bytes, nullptr, saved_cb, pending.release());
  g_bytes_unref(bytes);
}

void loaded_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_load_finish(store, result, nullptr);
  if (filter) {
    pending->ready(filter, nullptr);
    return;
  }
  // Not compiled yet (a first start or new rules), or unreadable: compiled now.
  save(store, std::move(pending));
}

void saved_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingRules> pending(static_cast<PendingRules*>(data));
  auto* store = WEBKIT_USER_CONTENT_FILTER_STORE(source);
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(store, result, &error);
  if (!pending->temporary_folder.empty()) {
    remove_folder(pending->temporary_folder);
    if (filter) {
      log_line("pencere: gezinme kuralları önbelleğe yazılamadı, geçici dizinde derlendi: " + pending->cache_error);
    }
  } else if (filter) {
    remove_other_rules(store, pending->name);
  } else if (gchar* folder = g_dir_make_tmp("tamvero-content-rules-XXXXXX", nullptr)) {
    // A full or read-only cache folder: the rules are compiled in a folder of this process's
    // own (0700, under TMPDIR) instead, since no page may load without them.
    pending->cache_error = error ? error->message : "?";
    pending->temporary_folder = folder;
    g_free(folder);
    if (error) g_error_free(error);
    WebKitUserContentFilterStore* temporary = webkit_user_content_filter_store_new(pending->temporary_folder.c_str());
    save(temporary, std::move(pending));
    g_object_unref(temporary);
    return;
  }
  pending->ready(filter, error);
}

}  // namespace

void load_content_rules(const std::string& folder, const std::string& rules, ContentRulesReady ready) {
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(rules.data()),
                                              rules.size());
  auto* pending = new PendingRules{std::move(ready), std::string(RULES_NAME_PREFIX) + digest, rules, {}, {}};
  g_free(digest);
  webkit_user_content_filter_store_load(store, pending->name.c_str(), nullptr, loaded_cb, pending);
  g_object_unref(store);
}

std::shared_ptr<EarlyContentRules> EarlyContentRules::start(const std::string& folder, std::string rules) {
  std::shared_ptr<EarlyContentRules> early(new EarlyContentRules(std::move(rules)));
  // The load keeps the record alive until it answers, even if nobody takes it any more.
  load_content_rules(folder, early->rules_, [early](WebKitUserContentFilter* filter, GError* error) {
    early->answer(filter, error);
  });
  return early;
}

EarlyContentRules::~EarlyContentRules() {
  if (filter_) webkit_user_content_filter_unref(filter_);
  if (error_) g_error_free(error_);
}

void EarlyContentRules::answer(WebKitUserContentFilter* filter, GError* error) {
  answered_ = true;
  filter_ = filter;
  error_ = error;
}

void EarlyContentRules::take(const ContentRulesReady& ready) {
  ready(std::exchange(filter_, nullptr), std::exchange(error_, nullptr));
}

}  // namespace tamvero::gtk
