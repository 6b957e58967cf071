// The storage form shared by settings.json and update-state.json: reading a small record
// file strictly, writing it in the exact pretty-printed layout, and replacing it whole so that
// a crash or a full disk never leaves half a record behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace tamvero {

// A member or element of a record's top-level value. The stores only ever need strings and
// null; anything else (numbers, booleans, nested objects and arrays) is "other", and its
// content has already been skipped.
struct RecordValue {
  enum class Kind { string, null, other };
  Kind kind = Kind::other;
  std::string text;  // the decoded string when kind is string
};

// The top-level value of a record file, which is either an object or an array.
struct RecordShape {
  bool is_array = false;
  std::vector<std::pair<std::string, RecordValue>> members;  // object form, in file order
  std::vector<RecordValue> elements;                         // array form
};

// Parses strict JSON (RFC 8259): whitespace around one value and nothing else, no byte-order
// mark, no comments, strings in valid UTF-8. A top-level value that is neither an object nor
// an array is refused. Duplicate members are kept in order, for the record's own rules.
Result<RecordShape> read_record_shape(std::string_view bytes);

// One member of a record as written: the name and its string value.
struct RecordMember {
  std::string_view name;
  std::string_view value;
};

// The exact layout of a record file: "{}" without members, otherwise "{", one line per member
// indented by two spaces as "name": value, "}", and no final line feed. Strings use the
// standard JSON escapes and stay plain UTF-8 otherwise; a value that is not valid UTF-8
// cannot be written and gives invalid_utf8_error.
Result<std::string> format_record(std::span<const RecordMember> members, std::string_view invalid_utf8_error);

// Record files are a few hundred bytes; anything larger than this is not one of ours.
inline constexpr std::size_t MAX_RECORD_FILE_SIZE = std::size_t{1} << 20;

// The whole file as bytes. Only a regular file (a link to one is followed) of at most
// MAX_RECORD_FILE_SIZE bytes is read, and opening never waits: a FIFO or a device in the
// file's place is an error at once, like a missing file.
Result<std::string> read_whole_file(const std::filesystem::path& file);

// Creates the file's parent directory with every missing ancestor.
Result<void> create_parent_directories(const std::filesystem::path& file);

// Replaces the file's content with bytes in one step, as os::replace_file_contents does: on
// any failure the old file is untouched, and a symbolic link keeps leading to the new content.
Result<void> replace_file_contents(const std::filesystem::path& file, std::string_view bytes);

// The save steps both stores share, in order: create the directory, serialise, replace the file.
// Serialising after the directory step keeps an earlier file as it was if serialising fails.
template <class Serialize>
Result<void> save_record_file(const std::filesystem::path& file, Serialize&& serialize) {
  if (auto made = create_parent_directories(file); !made) return made;
  Result<std::string> text = serialize();
  if (!text) return text.error();
  return replace_file_contents(file, *text);
}

}  // namespace tamvero
