// Whose server redirect the engine is asking about: the top-level document's, or a frame's.
// The engine's navigation hook does not say which frame navigates, but the request it carries
// does, in its fetch metadata, which no page can set or change.
#pragma once

#include <optional>
#include <string_view>

namespace tamvero {

// Yes when a redirect to `target` belongs to the top-level document, from the redirected
// request's fetch destination (its "Sec-Fetch-Dest" header; nullopt when it has none).
// "document" is the top-level document's; every other destination ("iframe", "frame",
// "object", "embed", ...) is a frame's. The engine sends fetch metadata to secure addresses
// only, so a redirect to plain http carries none: it is the top-level document's, because
// the window's pages are secure and the engine cancels a frame's redirect to an insecure
// document (mixed content) before asking. Any other redirect without them is not taken for
// the top-level document's. Pure; any thread.
bool is_top_level_redirect(std::optional<std::string_view> fetch_destination, std::string_view target);

}  // namespace tamvero
