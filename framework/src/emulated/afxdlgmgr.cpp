// SPDX-License-Identifier: MIT
// The dialog manager's rules over a dialog's controls as data.
#include "afxdlgmgr.h"

#include <array>
#include <cstdint>

namespace afx {

// ------------------------------------------------------------- controls
bool TakesFocus(const DlgControl& control) {
  return control.visible && control.enabled && control.kind != DlgControlKind::Static;
}

std::size_t NextGroupControl(std::span<const DlgControl> controls, std::size_t current,
                             bool previous) {
  if (current >= controls.size()) return current;
  // The group: back to its WS_GROUP control (or the first control), forward
  // to the control before the next WS_GROUP control (or the last one).
  auto startsGroup = [&](std::size_t i) { return (controls[i].style & WS_GROUP) != 0; };
  std::size_t first = current;
  while (first > 0 && !startsGroup(first)) --first;
  std::size_t end = current + 1;
  while (end < controls.size() && !startsGroup(end)) ++end;
  const std::size_t size = end - first;
  std::size_t at = current - first;
  for (std::size_t step = 1; step < size; ++step) {
    at = previous ? (at + size - 1) % size : (at + 1) % size;
    if (TakesFocus(controls[first + at])) return first + at;
  }
  return current;
}

std::size_t NextTabStop(std::span<const DlgControl> controls, std::size_t current, bool previous) {
  const std::size_t count = controls.size();
  if (count == 0) return kNoControl;
  // From "no control" the walk starts just outside the list, so its first
  // step lands on the first (or last) control.
  std::size_t at = current < count ? current : (previous ? 0 : count - 1);
  for (std::size_t step = 0; step < count; ++step) {
    at = previous ? (at + count - 1) % count : (at + 1) % count;
    if ((controls[at].style & WS_TABSTOP) != 0 && TakesFocus(controls[at])) return at;
  }
  return kNoControl;
}

std::size_t FindControl(std::span<const DlgControl> controls, int id) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].id == id) return i;
  }
  return kNoControl;
}

int DefaultCommandId(std::span<const DlgControl> controls) {
  for (const DlgControl& control : controls) {
    if (control.kind == DlgControlKind::PushButton &&
        (control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      return control.id;
    }
  }
  return IDOK;
}

// ------------------------------------------------------------------ keys
DlgKeyAction DialogKey(std::span<const DlgControl> controls, std::size_t focused, DlgKey key,
                       DlgModifiers modifiers) {
  using Kind = DlgKeyAction::Kind;
  const bool plain = !modifiers.shift && !modifiers.control && !modifiers.alt;
  const DlgControl* focus = focused < controls.size() ? &controls[focused] : nullptr;
  auto command = [&](int id, std::size_t control) {
    return DlgKeyAction{Kind::Command, id, control};
  };
  switch (key) {
    case DlgKey::Tab: {
      if (modifiers.control || modifiers.alt) return {};
      const std::size_t next = NextTabStop(controls, focused, modifiers.shift);
      if (next == kNoControl) return DlgKeyAction{Kind::Nothing};
      return DlgKeyAction{Kind::Focus, 0, next};
    }
    case DlgKey::Escape:
      if (!plain) return {};
      return command(IDCANCEL, FindControl(controls, IDCANCEL));
    case DlgKey::Enter: {
      if (!plain) return {};
      // Enter presses the push button that has the focus.
      if (focus != nullptr && focus->kind == DlgControlKind::PushButton) {
        return command(focus->id, focused);
      }
      const int id = DefaultCommandId(controls);
      const std::size_t button = FindControl(controls, id);
      if (button != kNoControl && !controls[button].enabled) return DlgKeyAction{Kind::Nothing};
      return command(id, button);
    }
    case DlgKey::F1:
      return plain ? DlgKeyAction{Kind::Help} : DlgKeyAction{};
    case DlgKey::Space:
      if (!modifiers.alt || modifiers.shift || modifiers.control) return {};
      return DlgKeyAction{Kind::SystemMenu};
    case DlgKey::F4:
      if (!modifiers.alt || modifiers.shift || modifiers.control) return {};
      return DlgKeyAction{Kind::Close};
    case DlgKey::Left:
    case DlgKey::Up:
    case DlgKey::Right:
    case DlgKey::Down: {
      // Buttons and check boxes move within their group; edits and lists
      // keep their arrows.
      if (!plain || focus == nullptr ||
          (focus->kind != DlgControlKind::PushButton && focus->kind != DlgControlKind::CheckBox)) {
        return {};
      }
      const bool previous = key == DlgKey::Left || key == DlgKey::Up;
      return DlgKeyAction{Kind::Focus, 0, NextGroupControl(controls, focused, previous)};
    }
    case DlgKey::Other:
      break;
  }
  return {};
}

// ----------------------------------------------------------- system menu
std::span<const SystemMenuEntry> StandardSystemMenu() {
  static constexpr std::array<SystemMenuEntry, 7> kEntries = {{
      {MF_STRING, SC_RESTORE, "还原(&R)"},
      {MF_STRING, SC_MOVE, "移动(&M)"},
      {MF_STRING, SC_SIZE, "大小(&S)"},
      {MF_STRING, SC_MINIMIZE, "最小化(&N)"},
      {MF_STRING, SC_MAXIMIZE, "最大化(&X)"},
      {MF_SEPARATOR, 0, ""},
      {MF_STRING, SC_CLOSE, "关闭(&C)\tAlt+F4"},
  }};
  return kEntries;
}

UINT SystemMenuItemFlags(UINT flags, UINT_PTR id, const SystemMenuWindow& window) {
  const bool sizable = (window.style & WS_THICKFRAME) != 0;
  bool enabled = true;
  switch (id) {
    case SC_RESTORE:
      enabled = window.minimized || window.maximized;
      break;
    case SC_MOVE:
      enabled = !window.maximized;
      break;
    case SC_SIZE:
      enabled = sizable && !window.minimized && !window.maximized;
      break;
    case SC_MINIMIZE:
      enabled = (window.style & WS_MINIMIZEBOX) != 0 && !window.minimized;
      break;
    case SC_MAXIMIZE:
      enabled = (window.style & WS_MAXIMIZEBOX) != 0 && !window.maximized;
      break;
    default:
      return flags;  // the program's own entries (and close) keep their flags
  }
  return enabled ? (flags & ~(MF_GRAYED | MF_DISABLED)) : (flags | MF_GRAYED);
}

// --------------------------------------------------------- keyboard move
void KeyboardMoveKey(KeyboardMove& move, DlgKey key) {
  if (move.ended) return;
  switch (key) {
    case DlgKey::Left:
      move.at.x -= kKeyboardMoveStep;
      break;
    case DlgKey::Right:
      move.at.x += kKeyboardMoveStep;
      break;
    case DlgKey::Up:
      move.at.y -= kKeyboardMoveStep;
      break;
    case DlgKey::Down:
      move.at.y += kKeyboardMoveStep;
      break;
    case DlgKey::Enter:
      move.ended = true;
      break;
    case DlgKey::Escape:
      move.at = move.start;
      move.ended = true;
      break;
    default:
      break;
  }
}

// ------------------------------------------------------ sorted combo box
namespace {

// The next code point of UTF-8 `text` from `at`, moving `at` past it; a
// byte that does not start a well-formed sequence stands for itself.
char32_t NextCodePoint(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t value = lead;
  if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    value = lead & 0x07u;
  } else if (lead >= 0xE0) {
    length = lead < 0xF0 ? 3 : 1;
    value = lead & 0x0Fu;
  } else if (lead >= 0xC2) {
    length = 2;
    value = lead & 0x1Fu;
  }
  if (length == 1 || at + length > text.size()) {
    ++at;
    return lead;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) {
      ++at;
      return lead;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  at += length;
  return value;
}

// Simple case folding for the scripts an item text is likely to carry.
char32_t FoldCase(char32_t c) {
  if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c == 0x178) return 0xFF;  // Ÿ
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x138 && c != 0x149) {
    // Latin Extended-A: capital and small letters alternate; the run from
    // U+0139 to U+0148 and U+0179 to U+017E pairs odd with even.
    const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddPairs ? (c % 2 == 1) : (c % 2 == 0)) return c + 1;
    return c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;                // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;  // full-width Latin
  return c;
}

}  // namespace

int CompareItemText(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = FoldCase(NextCodePoint(a, i));
    const char32_t y = FoldCase(NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::size_t SortedInsertIndex(std::span<const std::string> items, std::string_view text) {
  std::size_t index = 0;
  while (index < items.size() && CompareItemText(items[index], text) <= 0) ++index;
  return index;
}

int SelectionAfterInsert(int selection, int inserted) {
  if (selection < 0) return -1;
  return inserted <= selection ? selection + 1 : selection;
}

}  // namespace afx
