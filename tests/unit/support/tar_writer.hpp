// Tar archives written entry by entry with libarchive's writer, including entries a careful
// unpacker must refuse. Linux's only: the per-user archive is Linux's way of updating.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>
#include <vector>

namespace tamvero::test {

// entries: "KIND:PATH[:DATA]" with KIND one of file, exec (an executable file), dir, symlink,
// hardlink (DATA is the link's target) or fifo. gzip: compressed, as a release is. Returns the
// archive's bytes, or an empty text when libarchive refuses an entry.
inline std::string make_tar(const std::vector<std::string>& entries, bool gzip = true) {
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  if (gzip) archive_write_add_filter_gzip(writer.get());
  std::vector<char> buffer(std::size_t(16) << 20);
  std::size_t used = 0;
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) return {};
  for (const std::string& line : entries) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    const std::string kind = line.substr(0, first);
    const std::string path = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    const std::string data = second == std::string::npos ? std::string() : line.substr(second + 1);
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    bool body = false;
    if (kind == "file" || kind == "exec") {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), kind == "exec" ? 0755 : 0644);
      archive_entry_set_size(entry.get(), la_int64_t(data.size()));
      body = true;
    } else if (kind == "dir") {
      archive_entry_set_filetype(entry.get(), AE_IFDIR);
      archive_entry_set_perm(entry.get(), 0755);
    } else if (kind == "symlink") {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_set_symlink(entry.get(), data.c_str());
    } else if (kind == "hardlink") {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_perm(entry.get(), 0644);
      archive_entry_set_hardlink(entry.get(), data.c_str());
    } else if (kind == "fifo") {
      archive_entry_set_filetype(entry.get(), AE_IFIFO);
      archive_entry_set_perm(entry.get(), 0644);
    } else {
      return {};
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return {};
    if (body && archive_write_data(writer.get(), data.data(), data.size()) != la_ssize_t(data.size())) return {};
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return {};
  return std::string(buffer.data(), used);
}

}  // namespace tamvero::test
