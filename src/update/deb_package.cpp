#include "update/deb_package.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

namespace tamvero::update {

namespace {

// A control file is a few kilobytes; a larger one is not read.
constexpr la_int64_t CONTROL_LIMIT = la_int64_t(1) << 20;

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// Reads the current entry's data whole, up to limit bytes.
std::optional<std::string> read_entry(archive* handle, archive_entry* header, la_int64_t limit) {
  if (!archive_entry_size_is_set(header) || archive_entry_size(header) > limit) return std::nullopt;
  std::string data(std::size_t(archive_entry_size(header)), '\0');
  const la_ssize_t read = archive_read_data(handle, data.data(), data.size());
  if (read < 0 || std::size_t(read) != data.size()) return std::nullopt;
  return data;
}

// A deb822 field's value on one line: "Name: value".
std::optional<std::string> control_field(std::string_view control, std::string_view name) {
  while (!control.empty()) {
    const std::size_t end = control.find('\n');
    std::string_view line = control.substr(0, end);
    if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
      line.remove_prefix(name.size() + 1);
      const std::size_t start = line.find_first_not_of(" \t");
      const std::size_t last = line.find_last_not_of(" \t\r");
      if (start == std::string_view::npos) return std::string();
      return std::string(line.substr(start, last - start + 1));
    }
    if (end == std::string_view::npos) break;
    control.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Result<std::string> control_from_tar(const std::string& control_tar) {
  ArchiveHandle reader(archive_read_new());
  if (!reader) return make_error("the .deb cannot be read");
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), control_tar.data(), control_tar.size()) != ARCHIVE_OK) {
    return make_error("the .deb's control archive is damaged");
  }
  archive_entry* header = nullptr;
  while (archive_read_next_header(reader.get(), &header) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(header);
    const std::string_view path = name != nullptr ? name : "";
    if ((path == "./control" || path == "control") && archive_entry_filetype(header) == AE_IFREG) {
      std::optional<std::string> control = read_entry(reader.get(), header, CONTROL_LIMIT);
      if (!control) return make_error("the .deb's control file cannot be read");
      return std::move(*control);
    }
  }
  return make_error("the .deb has no control file");
}

}  // namespace

Result<std::string> deb_package_version(std::span<const std::byte> deb) {
  ArchiveHandle reader(archive_read_new());
  if (!reader) return make_error("the .deb cannot be read");
  archive_read_support_format_ar(reader.get());
  if (archive_read_open_memory(reader.get(), deb.data(), deb.size()) != ARCHIVE_OK) {
    return make_error("the package is not a .deb");
  }
  archive_entry* header = nullptr;
  int rc = ARCHIVE_OK;
  while ((rc = archive_read_next_header(reader.get(), &header)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(header);
    if (name == nullptr || !std::string_view(name).starts_with("control.tar")) continue;
    std::optional<std::string> control_tar = read_entry(reader.get(), header, la_int64_t(64) << 20);
    if (!control_tar) return make_error("the .deb's control archive cannot be read");
    Result<std::string> control = control_from_tar(*control_tar);
    if (!control) return control.error();
    std::optional<std::string> version = control_field(*control, "Version");
    if (!version || version->empty()) return make_error("the .deb's control file has no version");
    return std::move(*version);
  }
  if (rc != ARCHIVE_EOF) return make_error("the package is not a .deb");
  return make_error("the .deb has no control archive");
}

}  // namespace tamvero::update
