# What an installation holds, and the two packages made from it (`make package`):
#   the .deb (CPack)                      tamvero-desktop_VERSION_ARCH.deb
#   the per-user archive (package-archive) tamvero-VERSION-linux-ARCH.tar.gz, with install.sh
# Both carry the same tree: bin/tamvero (the launcher), the shell's module tamvero-shell.so and
# tamvero-net (the process that makes the shell's own requests) at TAMVERO_SHELL_MODULE_INSTALL_DIR, the web-process extension at TAMVERO_WEB_EXTENSIONS_INSTALL_DIR, the desktop entry, the icons, the AppStream metainfo, the
# manual page and the copyright file. tamvero-tool and the tests are never installed.

set(TAMVERO_APP_ID "com.tamvero.desktop")
set(TAMVERO_MAINTAINER "Lunabri <packages@lunabri.com>")
list(GET TAMVERO_SERVICE_DOMAINS 0 _service_domain)
set(TAMVERO_HOMEPAGE "https://${_service_domain}")
# The release date in the metainfo and the changelog: the build's day, or SOURCE_DATE_EPOCH's
# when it is set (reproducible builds); the version itself comes from project() alone.
string(TIMESTAMP TAMVERO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP TAMVERO_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(_generated "${PROJECT_BINARY_DIR}/package-files")
set(_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/tamvero-desktop")

install(TARGETS tamvero RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# Modules that the launcher and WebKit open, never run: installed without the executable bits.
install(TARGETS tamvero-shell LIBRARY DESTINATION "${TAMVERO_SHELL_MODULE_INSTALL_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The shell starts it for each request of its own; never started by users.
install(TARGETS tamvero-net RUNTIME DESTINATION "${TAMVERO_SHELL_MODULE_INSTALL_DIR}")
install(TARGETS tamvero-web-extension LIBRARY DESTINATION "${TAMVERO_WEB_EXTENSIONS_INSTALL_DIR}"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES "${PROJECT_SOURCE_DIR}/assets/${TAMVERO_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

configure_file("${PROJECT_SOURCE_DIR}/assets/${TAMVERO_APP_ID}.metainfo.xml.in"
               "${_generated}/${TAMVERO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${_generated}/${TAMVERO_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# Icons: the drawn SVG, and PNGs rendered from it at the sizes desktops ask for. Rendered into
# the build folder's icons/ too, where a program run from the build folder can find them.
set(_svg "${PROJECT_SOURCE_DIR}/assets/icons/${TAMVERO_APP_ID}.svg")
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(_pngs "")
foreach(size IN ITEMS 16 22 24 32 48 64 128 256 512)
  set(_dir "${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps")
  add_custom_command(OUTPUT "${_dir}/${TAMVERO_APP_ID}.png"
                     COMMAND "${CMAKE_COMMAND}" -E make_directory "${_dir}"
                     COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -o "${_dir}/${TAMVERO_APP_ID}.png" "${_svg}"
                     DEPENDS "${_svg}" VERBATIM)
  list(APPEND _pngs "${_dir}/${TAMVERO_APP_ID}.png")
  install(FILES "${_dir}/${TAMVERO_APP_ID}.png" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The Debian changelog and copyright, which every package carries in its doc folder.
file(WRITE "${_generated}/changelog"
     "tamvero-desktop (${PROJECT_VERSION}) stable; urgency=medium\n\n"
     "  * Tamvero ${PROJECT_VERSION}.\n\n"
     " -- ${TAMVERO_MAINTAINER}  ${TAMVERO_RELEASE_TIME}\n")
add_custom_command(OUTPUT "${_generated}/changelog.gz"
                   COMMAND gzip -9nf -k "${_generated}/changelog"
                   DEPENDS "${_generated}/changelog" VERBATIM)
add_custom_target(tamvero-package-files ALL DEPENDS ${_pngs} "${_generated}/changelog.gz")
install(FILES "${_generated}/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${_doc_dir}")

# The manual page, gzip'd as Debian installs them.
configure_file("${PROJECT_SOURCE_DIR}/packaging/tamvero.1.in" "${_generated}/tamvero.1" @ONLY)
add_custom_command(OUTPUT "${_generated}/tamvero.1.gz"
                   COMMAND gzip -9nf -k "${_generated}/tamvero.1"
                   DEPENDS "${_generated}/tamvero.1" VERBATIM)
add_custom_target(tamvero-manpage ALL DEPENDS "${_generated}/tamvero.1.gz")
install(FILES "${_generated}/tamvero.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# A build with the test hooks is never packaged.
if(TAMVERO_TEST_HOOKS)
  return()
endif()

# The .deb. Its dependencies are read from the installed binaries by dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tamvero-desktop")
set(CPACK_PACKAGE_VENDOR "Lunabri")
set(CPACK_PACKAGE_CONTACT "${TAMVERO_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Tamvero portalını kendi penceresinde açan masaüstü uygulaması:
tamvero bağlantıları, seçilen klasöre indirmeler ve bildirimler,
imzalı sürümlerle kendiliğinden güncelleme.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMVERO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "web")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TAMVERO_HOMEPAGE}")
# Written by hand rather than read from the binaries by dpkg-shlibdeps, which would name the
# build machine's packages: every name here is one that Debian 12 and the releases after it
# satisfy. Where the 64-bit time transition renamed a library's package (Debian 13, Ubuntu
# 24.04), the new name is an alternative. ICU is not here: the program opens the ICU the web
# engine depends on at run time (src/url/icu.hpp). The minimum versions are the ones
# dpkg-shlibdeps reads from the binaries' symbols on Debian 12, except libcurl's: 7.85 for
# CURLOPT_PROTOCOLS_STR, an option rather than a symbol. The t64 packages are all newer.
set(_depends
  "libc6 (>= 2.34)"
  "libstdc++6 (>= 11)"
  "libgcc-s1 (>= 3.0)"
  "libglib2.0-0 (>= 2.70.0) | libglib2.0-0t64"
  "libgtk-3-0 (>= 3.22.4) | libgtk-3-0t64"
  "libgdk-pixbuf-2.0-0 (>= 2.31.1)"
  "libwebkit2gtk-4.1-0 (>= 2.39.90)"
  "libjavascriptcoregtk-4.1-0"
  "libsoup-3.0-0 (>= 3.0)"
  "libcurl4 (>= 7.85) | libcurl4t64"
  "libssl3 (>= 3.0.0) | libssl3t64"
  "libsodium23 (>= 1.0.14)"
  "libarchive13 (>= 3.0.4) | libarchive13t64"
  "libdbusmenu-glib4 (>= 0.4.2)"
  "libwayland-client0 (>= 1.20.0)"
  # What the engine's page-process sandbox runs.
  "bubblewrap"
  "xdg-dbus-proxy")
list(JOIN _depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
# The AppArmor profile that lets the sandbox make user namespaces where they are restricted.
set(TAMVERO_PROGRAM "${CMAKE_INSTALL_FULL_BINDIR}/tamvero")
configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/postinst.in" "${_generated}/deb/postinst" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${PROJECT_SOURCE_DIR}/packaging/deb/postrm" DESTINATION "${_generated}/deb"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${_generated}/deb/postinst;${_generated}/deb/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_BINARY_DIR}/packages")
include(CPack)

# The per-user archive: the same tree under a folder named after the version, with install.sh.
# It is installed from a staging folder with the build's own prefix layout, so the extension's
# place relative to bin/ is the one compiled in.
set(TAMVERO_ARCHIVE_NAME "tamvero-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/install.sh.in" "${_generated}/install.sh" @ONLY)
set(_stage "${PROJECT_BINARY_DIR}/archive-stage")
add_custom_target(package-archive
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${_stage}"
  COMMAND "${CMAKE_COMMAND}" --install "${PROJECT_BINARY_DIR}" --prefix "${_stage}/tamvero-${PROJECT_VERSION}" --strip
  COMMAND install -m 755 "${_generated}/install.sh" "${_stage}/tamvero-${PROJECT_VERSION}/install.sh"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/packages"
  COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner -czf
          "${PROJECT_BINARY_DIR}/packages/${TAMVERO_ARCHIVE_NAME}.tar.gz" -C "${_stage}" "tamvero-${PROJECT_VERSION}"
  COMMENT "Per-user archive packages/${TAMVERO_ARCHIVE_NAME}.tar.gz"
  VERBATIM)
add_dependencies(package-archive tamvero tamvero-shell tamvero-net tamvero-web-extension tamvero-package-files)
