// Message dialogs shown by the shell itself (never by pages).
#pragma once

#include <string>

namespace tamvero {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Any thread. Shows an information dialog without a parent window and with one button,
  // and returns at once: nobody waits for the answer. A dialog that cannot be shown is dropped.
  virtual void show_message(const std::string& title, const std::string& message,
                            const std::string& button) = 0;
};

}  // namespace tamvero
