// Installing a release into the per-user folder: a folder holding one folder per version and
// a `current` link to the one the user starts. A new version is unpacked beside the running
// one and the link is switched in one step, so a failure at any point leaves the program the
// user starts as it was. Linux's only: Windows updates through its installers, and its build
// has only a stand-in that refuses (windows/linux_only.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "update/installation.hpp"

namespace tamvero::update {

// How far a package may expand, checked on the headers before anything is written. A release
// is a few hundred files and some tens of megabytes, far inside these.
struct ExpansionLimits {
  std::uint64_t max_bytes = std::uint64_t(256) << 20;  // the files' sizes added up
  std::uint64_t max_entries = 10000;
  // Left free on the installation's file system after the new version is written.
  std::uint64_t min_free_after = std::uint64_t(64) << 20;
};

// Unpacks a tar archive (any compression libarchive reads) into a new folder root/<version>
// (or a free variant of that name), flushes it to disk and switches root/current to it. The
// package must pass check_archive first. On any failure the new folder is removed and
// `current` is untouched. Returns the new folder.
Result<std::filesystem::path> install_archive(std::span<const std::byte> package, const std::filesystem::path& root,
                                              std::string_view version, const ExpansionLimits& limits = {});

// Removes version folders and unfinished unpackings that neither `current` nor the running
// program use. Called at start, never while an older version may still be running from them.
void remove_old_versions(const std::filesystem::path& root, const std::filesystem::path& running_version_folder);

}  // namespace tamvero::update
