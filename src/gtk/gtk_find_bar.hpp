// The find bar above the page ("Sayfada Bul…"): a search field and its buttons that drive the
// web view's find controller.
#pragma once

#include <gtk/gtk.h>

namespace tamvero::gtk {

class GtkShellWindow;

// Main thread. Lives as long as its window object; its widgets are the window's children.
class FindBar {
 public:
  // Builds the bar, hidden; `window` outlives it.
  explicit FindBar(GtkShellWindow& window);
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return bar_; }
  // Shows the bar with its field focused and its text selected.
  void show();

 private:
  void hide();
  void find(bool backwards);
  void next_match();

  GtkShellWindow& window_;
  GtkWidget* bar_ = nullptr;
  GtkWidget* entry_ = nullptr;
};

}  // namespace tamvero::gtk
