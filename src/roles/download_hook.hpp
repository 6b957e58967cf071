// The two reports of the web view's download hook, and the answer to the first.
#pragma once

#include <optional>
#include <string>

namespace tamvero {

// A download asks where to go, after its answer has arrived and before any byte is written.
struct DownloadRequest {
  std::string url;
  // Where the web view would put it: its default folder joined with the suggested file name.
  std::string proposed_path;
  // The web view writes the file under its name plus this suffix until it is complete, and
  // replaces whatever is there.
  std::string partial_suffix;
};

struct DownloadDecision {
  bool allow = false;
  std::string destination;  // when allowed: the file to write
  // The shell has created the destination empty to hold its name; the web view writes over
  // that file, and only that one. When false, nothing exists there and nothing may be replaced.
  bool destination_reserved = false;
};

// A download ended: exactly one report per download that was requested.
struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;  // the file, when the web view knows it
  bool success = false;
};

}  // namespace tamvero
