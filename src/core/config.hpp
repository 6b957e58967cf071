// The shell's fixed configuration: identity, services and deployment settings.
// Everything here is compiled in; nothing is read from disk or the environment at run time.
#pragma once

#include <array>
#include <string_view>

#include "build_config.hpp"

namespace tamvero {

inline constexpr std::string_view PRODUCT_NAME = "Tamvero";
inline constexpr std::string_view IDENTIFIER = "com.tamvero.desktop";
inline constexpr std::string_view VERSION = TAMVERO_VERSION_TEXT;
inline constexpr std::string_view PACKAGE_NAME = "tamvero-desktop";
inline constexpr std::string_view AUTHORS = "Lunabri";
inline constexpr std::string_view DESCRIPTION = "Tamvero masaüstü kabuğu";

// The one deep-link scheme the shell registers and accepts.
inline constexpr std::string_view DEEP_LINK_SCHEME = "tamvero";

// Service domain first, maker domain second; lower case, no leading or trailing dot.
inline constexpr std::array<std::string_view, 2> SERVICE_DOMAINS = {TAMVERO_SERVICE_DOMAINS_LIST};
inline constexpr std::string_view SERVICE_DOMAIN = SERVICE_DOMAINS[0];
// Cloudflare's challenge host and PayTR's payment host: shown in the window over https only.
inline constexpr std::array<std::string_view, 2> IN_WINDOW_HOSTS = {TAMVERO_IN_WINDOW_HOSTS_LIST};

inline constexpr std::string_view PORTAL_ORIGIN = TAMVERO_PORTAL_ORIGIN_TEXT;
inline constexpr std::string_view PORTAL_UP_URL = TAMVERO_PORTAL_ORIGIN_TEXT "/up";
inline constexpr std::string_view PORTAL_DASHBOARD_URL = TAMVERO_PORTAL_ORIGIN_TEXT "/dashboard";

inline constexpr std::string_view UPDATE_MANIFEST_URL = TAMVERO_UPDATE_MANIFEST_URL_TEXT;
// Base64 of the minisign public-key file (comment line and key line).
inline constexpr std::string_view UPDATE_PUBLIC_KEY = TAMVERO_UPDATE_PUBLIC_KEY_TEXT;

// The local asset origin: the custom scheme with host "localhost", and its plain http form.
inline constexpr std::string_view LOCAL_ASSET_SCHEME = "shell";
inline constexpr std::string_view LOCAL_ASSET_HOST = "localhost";
inline constexpr std::string_view LOCAL_ASSET_HTTP_HOST = "shell.localhost";
inline constexpr std::string_view OFFLINE_PAGE = "shell://localhost/offline.html";

// Files in the per-user configuration directory ($XDG_CONFIG_HOME/com.tamvero.desktop).
inline constexpr std::string_view SETTINGS_FILE = "settings.json";
inline constexpr std::string_view UPDATE_STATE_FILE = "update-state.json";
inline constexpr std::string_view WINDOW_STATE_FILE = "window-state.json";

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

// The installed web-process extension's folder, relative to the folder of the installed
// executable (see install_tree.hpp).
inline constexpr std::string_view INSTALLED_WEB_EXTENSIONS_DIR = TAMVERO_INSTALLED_WEB_EXTENSIONS_DIR_TEXT;

inline constexpr bool TEST_HOOKS = TAMVERO_TEST_HOOKS_ENABLED;

}  // namespace tamvero
