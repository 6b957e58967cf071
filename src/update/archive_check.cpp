#include "update/archive_check.hpp"

#include <map>
#include <utility>

#include "update/version.hpp"

namespace tamvero::update {

namespace {

constexpr std::string_view PACKAGE_FOLDER_PREFIX = "tamvero-";

constexpr std::uint64_t DISK_BLOCK = 4096;

// Counts one entry and refuses it when the package goes beyond the limits: a small compressed
// package can otherwise expand until the disk is full.
Result<void> count_entry(Expansion& expansion, archive_entry* header, const ExpansionLimits& limits) {
  const std::uint64_t size =
      archive_entry_filetype(header) == AE_IFREG && archive_entry_size(header) > 0 ? std::uint64_t(archive_entry_size(header)) : 0;
  if (++expansion.entries > limits.max_entries) {
    return make_error("the package holds more than " + std::to_string(limits.max_entries) + " entries");
  }
  if (size > limits.max_bytes || expansion.bytes + size > limits.max_bytes) {
    return make_error("the package expands to more than " + std::to_string(limits.max_bytes) + " bytes");
  }
  expansion.bytes += size;
  expansion.disk_bytes += (size + DISK_BLOCK - 1) / DISK_BLOCK * DISK_BLOCK + DISK_BLOCK;
  return {};
}

// The installation's file system must keep some room after the new version is written, so that

// The first pass: every entry read and checked before anything is written.
Result<std::vector<Entry>> read_entries(std::span<const std::byte> package, const ExpansionLimits& limits,
                                        Expansion& expansion) {
  ArchiveReader reader(package);
  if (!reader.opened) return reader.error("the package is not a readable archive");
  std::vector<Entry> entries;
  archive_entry* header = nullptr;
  for (;;) {
    Result<std::optional<Components>> path = reader.next(header);
    if (!path) return path.error();
    if (!*path) break;
    if (auto counted = count_entry(expansion, header, limits); !counted) return counted.error();
    Entry entry{std::move(**path), EntryType::file, {}, (archive_entry_perm(header) & 0111) != 0};
    if (const char* target = archive_entry_hardlink(header)) {
      entry.type = EntryType::hardlink;
      entry.link = target;
    } else {
      switch (archive_entry_filetype(header)) {
        case AE_IFREG:
          entry.type = EntryType::file;
          break;
        case AE_IFDIR:
          entry.type = EntryType::directory;
          break;
        case AE_IFLNK: {
          const char* target_text = archive_entry_symlink(header);
          entry.type = EntryType::symlink;
          entry.link = target_text != nullptr ? target_text : "";
          break;
        }
        default:
          return make_error("the package holds a device, fifo or socket");
      }
    }
    entries.push_back(std::move(entry));
    // Reading the data checks the compressed stream all the way through in this pass.
    if (archive_read_data_skip(reader.handle) != ARCHIVE_OK) return reader.error("the package's archive is damaged");
  }
  if (entries.empty()) return make_error("the package is empty");
  return entries;
}

// A symbolic link stays inside the tree when its target is relative and climbs ("..") only
// at its start, no higher than the folder it lies in. Every folder above an entry is a real
// folder (see check_entries), so that climb ends inside the tree, and what follows only
// descends, through real folders or through links that keep the same rule.
bool link_stays_inside(const Components& link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t climbs = 0;
  bool descended = false;
  while (!target.empty()) {
    std::size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else if (!part.empty() && part != ".") {
      descended = true;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return climbs <= link_path.size() - 1;
}

// Drops the package's own top-level folder ("tamvero-1.2.3/...") so that its content is what is
// installed. False unless that one folder holds everything.
bool strip_common_folder(std::vector<Entry>& entries, const std::string& first) {
  for (const Entry& entry : entries) {
    if (entry.path.front() != first) return false;
    if (entry.path.size() == 1 && entry.type != EntryType::directory) return false;
  }
  std::vector<Entry> inner;
  for (Entry& entry : entries) {
    if (entry.path.size() == 1) continue;
    entry.path.erase(entry.path.begin());
    if (entry.type == EntryType::hardlink) {
      std::optional<Components> target = entry_components(entry.link);
      if (target && target->size() > 1 && target->front() == first) entry.link = joined(*target, 1);
    }
    inner.push_back(std::move(entry));
  }
  entries = std::move(inner);
  return true;
}

bool is_below_non_folder(const Entry& entry, const std::map<std::string, EntryType>& kinds) {
  for (std::size_t depth = 1; depth < entry.path.size(); ++depth) {
    auto above = kinds.find(joined(Components(entry.path.begin(), entry.path.begin() + long(depth))));
    if (above != kinds.end() && above->second != EntryType::directory) return true;
  }
  return false;
}

Result<void> check_entries(const std::vector<Entry>& entries) {
  std::map<std::string, EntryType> kinds;
  for (const Entry& entry : entries) {
    if (entry.type == EntryType::symlink && !link_stays_inside(entry.path, entry.link)) {
      return make_error("the package holds a link that leaves its folder");
    }
    if (entry.type == EntryType::hardlink) {
      std::optional<Components> target = entry_components(entry.link);
      auto earlier = target ? kinds.find(joined(*target)) : kinds.end();
      if (earlier == kinds.end() || earlier->second != EntryType::file) {
        return make_error("the package holds a hard link to something other than one of its files");
      }
    }
    auto [existing, inserted] = kinds.try_emplace(joined(entry.path), entry.type);
    // A folder may be listed twice; anything else given twice would overwrite.
    if (!inserted && !(existing->second == EntryType::directory && entry.type == EntryType::directory)) {
      return make_error("the package holds a path twice");
    }
  }
  // Nothing may be written through a link or below a file, whichever comes first in the
  // archive: each folder above an entry is a folder of the archive or one made for it.
  for (const Entry& entry : entries) {
    if (is_below_non_folder(entry, kinds)) return make_error("the package writes through a link or below a file");
  }
  return {};
}

}  // namespace

std::string joined(const Components& parts, std::size_t from) {
  std::string text;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!text.empty()) text += '/';
    text += parts[i];
  }
  return text;
}


std::optional<Components> entry_components(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return std::nullopt;
  Components parts;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

Result<CheckedArchive> check_archive(std::span<const std::byte> package, std::string_view version,
                                     const ExpansionLimits& limits) {
  // The version comes from the manifest; as a SemVer it has no "/" and is never "." or "..".
  if (!parse_semver(version)) return make_error("the version is not a semantic version");
  CheckedArchive checked;
  Result<std::vector<Entry>> entries = read_entries(package, limits, checked.expansion);
  if (!entries) return entries.error();
  // The manifest is not signed: the package's own folder says which version it is.
  const std::string package_folder = std::string(PACKAGE_FOLDER_PREFIX) + std::string(version);
  if (!strip_common_folder(*entries, package_folder)) {
    return make_error("the package is not in a folder named " + package_folder);
  }
  if (entries->empty()) return make_error("the package is empty");
  if (auto valid = check_entries(*entries); !valid) return valid.error();
  checked.entries = std::move(*entries);
  return checked;
}

}  // namespace tamvero::update
