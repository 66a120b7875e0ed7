// afxdlgnav.h - the dialog manager's navigation rules, free of any window
// system: which control the arrow keys move the focus to.
#ifndef AFXDLGNAV_H
#define AFXDLGNAV_H

#include <cstddef>
#include <span>

namespace afx {

// A dialog's control as navigation sees it, in template (creation) order.
struct NavControl {
  bool groupStart;  // WS_GROUP: the control starts a new group
  bool takesFocus;  // visible, enabled and able to hold the focus
};

// The control an arrow key moves the focus to from control `current`:
// the next (or, with `previous`, the preceding) control of the same group
// that takes the focus, wrapping from the group's end to its start. A group
// runs from a WS_GROUP control (or the first control) up to the next
// WS_GROUP control. Returns `current` when no other control of its group
// takes the focus, or when `current` is out of range.
std::size_t NextGroupControl(std::span<const NavControl> controls, std::size_t current,
                             bool previous);

}  // namespace afx

#endif  // AFXDLGNAV_H
