// The arrow-key rule of the dialog manager: the focus moves within the
// current control's group and wraps around inside it.
#include "afxdlgnav.h"

namespace afx {

std::size_t NextGroupControl(std::span<const NavControl> controls, std::size_t current,
                             bool previous) {
  if (current >= controls.size()) return current;
  // The group: back to its WS_GROUP control (or the first control), forward
  // to the control before the next WS_GROUP control (or the last one).
  std::size_t first = current;
  while (first > 0 && !controls[first].groupStart) --first;
  std::size_t end = current + 1;
  while (end < controls.size() && !controls[end].groupStart) ++end;
  const std::size_t size = end - first;
  std::size_t at = current - first;
  for (std::size_t step = 1; step < size; ++step) {
    at = previous ? (at + size - 1) % size : (at + 1) % size;
    if (controls[first + at].takesFocus) return first + at;
  }
  return current;
}

}  // namespace afx
