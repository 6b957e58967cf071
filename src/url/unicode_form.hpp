// One Unicode normal form for texts that people see as the same, such as file names.
#pragma once

#include <string>
#include <string_view>

namespace tamvero {

// The NFC form of UTF-8 text (what most systems write): a name typed as "e" plus a combining
// accent and one typed with the precomposed letter become the same bytes. Text that is not valid
// UTF-8, or that ICU cannot normalise, is returned unchanged.
std::string to_nfc(std::string_view text);

}  // namespace tamvero
