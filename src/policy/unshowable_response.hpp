// Which answers for the window's own pages are saved as downloads: those the web view would
// otherwise drop without a word, because it cannot show their content.
#pragma once

namespace tamvero {

// Yes when a top-level answer the window keeps goes to the downloads instead of the view:
// a successful answer with content (2xx, but not 204 No Content or 205 Reset Content) of a
// type the view cannot show (`view_shows_type` is the engine's own judgement of the answer's
// MIME type, application/octet-stream say). An answer without content, an error page, a
// redirect or a non-HTTP answer (status 0) is left to the view. Pure; any thread.
bool saves_as_download(unsigned http_status, bool view_shows_type);

}  // namespace tamvero
