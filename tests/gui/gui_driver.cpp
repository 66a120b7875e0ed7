// gui_driver.cpp - what the GUI test driver does the same way on every
// backend: it only calls the backend's own entries.
#include "gui_driver.h"

namespace gui {

void TypeText(const std::string& text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') {
      PressKey(static_cast<UINT>(c - 'a' + 'A'));
    } else if (c >= 'A' && c <= 'Z') {
      PressKey(static_cast<UINT>(c), kShift);
    } else {
      PressKey(c == ' ' ? VK_SPACE : static_cast<UINT>(c));
    }
  }
}

}  // namespace gui
