#include "policy/unshowable_response.hpp"

namespace tamvero {

bool saves_as_download(unsigned http_status, bool view_shows_type) {
  const bool has_content = http_status >= 200 && http_status < 300 && http_status != 204 && http_status != 205;
  return has_content && !view_shows_type;
}

}  // namespace tamvero
