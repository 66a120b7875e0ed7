// SPDX-License-Identifier: MIT
// The dialog manager's rules without any window system: a dialog is its
// controls as data, in template order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "afxdlgmgr.h"

namespace {

using afx::DlgControl;
using afx::DlgControlKind;
using afx::DlgKey;
using afx::DlgKeyAction;
using afx::DlgModifiers;
using afx::kNoControl;
using Action = DlgKeyAction::Kind;

// Shorthands for the two style bits that shape navigation: WS_TABSTOP decides what Tab visits, and
// WS_GROUP marks the control that starts a new arrow-key group.
constexpr DWORD kTab = WS_TABSTOP;
constexpr DWORD kGroup = WS_GROUP;

// Each helper returns a control whose two trailing flags are both true; the fields are filled in
// aggregate order, so changing DlgControl's field order would silently change every control built
// here.
DlgControl Button(int id, DWORD style = kTab) {
  return {DlgControlKind::PushButton, id, style, true, true};
}
DlgControl DefButton(int id) {
  return {DlgControlKind::PushButton, id, BS_DEFPUSHBUTTON | kTab, true, true};
}
DlgControl Check(int id, DWORD style = kTab) {
  return {DlgControlKind::CheckBox, id, style, true, true};
}
// A label has id -1, WS_GROUP and no tab stop: in these tables it starts the group that follows
// it, and Tab always skips it.
DlgControl Label() { return {DlgControlKind::Static, -1, kGroup, true, true}; }
DlgControl Edit(int id) { return {DlgControlKind::Edit, id, kTab, true, true}; }
DlgControl Combo(int id) { return {DlgControlKind::ComboBox, id, kTab, true, true}; }
// Works on a copy taken by value, so the same helper call can be wrapped without touching any
// shared table.
DlgControl Disabled(DlgControl control) {
  control.enabled = false;
  return control;
}
DlgControl Hidden(DlgControl control) {
  control.visible = false;
  return control;
}

// Like the panel: an Exit button, a label starting a group of four boxes,
// a label starting the next group with an edit.
const std::vector<DlgControl> kRow = {Button(IDCANCEL), Label(),   Check(10), Check(11),
                                      Check(12),        Check(13), Label(),   Edit(20)};

// In kRow the label at index 1 starts a group that runs to index 5, and the label at index 6
// starts the next one. Forward from 5 wraps to 2 because a static never takes the focus. An index
// past the end comes back unchanged.
TEST(DialogNavigation, ArrowsCycleWithinTheGroup) {
  const std::vector<DlgControl> gaps = {Label(),  Check(1),         Disabled(Check(2)),
                                        Check(3), Hidden(Check(4)), Label()};
  const std::vector<DlgControl> groupButtons = {Button(1, kGroup | kTab), Button(2), Button(3),
                                                Button(4, kGroup | kTab)};
  // from and to are indexes into controls; previous chooses the backward direction.
  struct Case {
    const char* name;
    std::vector<DlgControl> controls;
    size_t from;
    bool previous;
    size_t to;
  } cases[] = {
      {"next box", kRow, 2, false, 3},
      {"previous box", kRow, 4, true, 3},
      {"last box wraps to the first, past the group's label", kRow, 5, false, 2},
      {"first box wraps to the last", kRow, 2, true, 5},
      {"alone in its group (the first control starts one)", kRow, 0, false, 0},
      {"alone in its group, backwards", kRow, 0, true, 0},
      {"disabled and hidden boxes are skipped", gaps, 3, false, 1},
      {"the group's own first control takes part", groupButtons, 2, false, 0},
      {"backwards from the group's first control", groupButtons, 0, true, 2},
      {"the group runs to the last control",
       {Button(1), Button(2, kGroup), Button(3), Button(4)},
       3,
       false,
       1},
      {"no other control takes the focus", {Label(), Check(1), Disabled(Check(2))}, 1, true, 1},
      {"out of range", kRow, 8, false, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afx::NextGroupControl(c.controls, c.from, c.previous), c.to) << c.name;
  }
}

// In kRow the tab stops are indexes 0, 2, 3, 4, 5 and 7, because the labels have none. In mixed
// only 2, 4 and 6 qualify, so forward from 2 lands on 4, skipping the disabled edit at 3.
TEST(DialogNavigation, TabVisitsTabStopsAroundTheDialog) {
  const std::vector<DlgControl> mixed = {Label(),  Check(1, 0),       Button(2), Disabled(Edit(3)),
                                         Combo(4), Hidden(Button(5)), Edit(6)};
  struct Case {
    const char* name;
    std::vector<DlgControl> controls;
    size_t from;
    bool previous;
    size_t to;
  } cases[] = {
      {"next tab stop, across groups", kRow, 2, false, 3},
      {"from the last tab stop to the first", kRow, 7, false, 0},
      {"Shift+Tab from the first to the last", kRow, 0, true, 7},
      {"from the dialog itself: the first", kRow, kNoControl, false, 0},
      {"from the dialog itself, backwards: the last", kRow, kNoControl, true, 7},
      {"statics, controls without WS_TABSTOP, disabled and hidden ones are passed over", mixed, 2,
       false, 4},
      {"and backwards", mixed, 6, true, 4},
      {"from a control that is no tab stop", mixed, 1, false, 2},
      {"the only tab stop keeps the focus", {Label(), Button(1)}, 1, false, 1},
      {"no tab stop at all", {Label(), Check(1, 0)}, 1, false, kNoControl},
      {"an empty dialog", {}, kNoControl, false, kNoControl},
  };
  // kNoControl works both as a starting point meaning the dialog itself and as the answer when
  // nothing can take the focus.
  for (const Case& c : cases) {
    EXPECT_EQ(afx::NextTabStop(c.controls, c.from, c.previous), c.to) << c.name;
  }
}

// An expected action's control is an index into controls: the button the command belongs to, or
// the control that gets the focus. Cases expecting {} are keys the dialog leaves to the focused
// control.
TEST(DialogKeys, WhatEachKeyDoes) {
  const DlgModifiers none;
  // The modifier fields are, in order, Shift, Ctrl and Alt.
  const DlgModifiers shift{true, false, false};
  const DlgModifiers ctrl{false, true, false};
  const DlgModifiers alt{false, false, true};
  // The edit is at index 0, Cancel at 1 and the default button at 2, so Enter from the edit yields
  // command 30 on control 2.
  const std::vector<DlgControl> withDefault = {Edit(20), Button(IDCANCEL), DefButton(30)};
  // The default button's only rival for Enter is disabled, so Enter must resolve to
  // Action::Nothing rather than IDOK.
  const std::vector<DlgControl> disabledDefault = {Edit(20), Disabled(DefButton(30))};
  struct Case {
    const char* name;
    std::vector<DlgControl> controls;
    size_t focused;
    DlgKey key;
    DlgModifiers modifiers;
    DlgKeyAction expected;
  } cases[] = {
      {"Esc cancels, from the cancel button's control",
       kRow,
       7,
       DlgKey::Escape,
       none,
       {Action::Command, IDCANCEL, 0}},
      {"Esc from an edit: the cancel button's command",
       withDefault,
       0,
       DlgKey::Escape,
       none,
       {Action::Command, IDCANCEL, 1}},
      {"Esc in a dialog without any",
       {Edit(20)},
       0,
       DlgKey::Escape,
       none,
       {Action::Command, IDCANCEL, kNoControl}},
      {"Shift+Esc is not the dialog's", kRow, 7, DlgKey::Escape, shift, {}},
      {"Enter presses the focused push button",
       withDefault,
       1,
       DlgKey::Enter,
       none,
       {Action::Command, IDCANCEL, 1}},
      {"Enter elsewhere sends the default button's id",
       withDefault,
       0,
       DlgKey::Enter,
       none,
       {Action::Command, 30, 2}},
      {"Enter on a check box sends the default command, not the box's",
       kRow,
       2,
       DlgKey::Enter,
       none,
       {Action::Command, IDOK, kNoControl}},
      {"without a default button Enter sends IDOK",
       kRow,
       7,
       DlgKey::Enter,
       none,
       {Action::Command, IDOK, kNoControl}},
      {"a disabled default button is not pressed",
       disabledDefault,
       0,
       DlgKey::Enter,
       none,
       {Action::Nothing}},
      {"Ctrl+Enter is not the dialog's", withDefault, 0, DlgKey::Enter, ctrl, {}},
      {"Right on a check box moves within its group",
       kRow,
       5,
       DlgKey::Right,
       none,
       {Action::Focus, 0, 2}},
      {"Up on a check box goes back", kRow, 2, DlgKey::Up, none, {Action::Focus, 0, 5}},
      {"Down alone in its group stays", kRow, 0, DlgKey::Down, none, {Action::Focus, 0, 0}},
      {"an edit keeps its arrows", kRow, 7, DlgKey::Left, none, {}},
      {"a combo box keeps its arrows", {Combo(1), Button(2)}, 0, DlgKey::Down, none, {}},
      {"arrows with the dialog focused pass on", kRow, kNoControl, DlgKey::Right, none, {}},
      {"Shift+Right is not the dialog's", kRow, 2, DlgKey::Right, shift, {}},
      {"Tab goes to the next tab stop", kRow, 5, DlgKey::Tab, none, {Action::Focus, 0, 7}},
      {"Shift+Tab to the previous", kRow, 7, DlgKey::Tab, shift, {Action::Focus, 0, 5}},
      {"Ctrl+Tab is not the dialog's", kRow, 7, DlgKey::Tab, ctrl, {}},
      {"Tab with no tab stop does nothing",
       {Label()},
       kNoControl,
       DlgKey::Tab,
       none,
       {Action::Nothing}},
      {"F1 asks for help", kRow, 2, DlgKey::F1, none, {Action::Help}},
      {"Shift+F1 is not the dialog's", kRow, 2, DlgKey::F1, shift, {}},
      {"Alt+Space opens the system menu", kRow, 2, DlgKey::Space, alt, {Action::SystemMenu}},
      {"Space is the focused button's", kRow, 2, DlgKey::Space, none, {}},
      {"Alt+F4 closes, from an edit too", kRow, 7, DlgKey::F4, alt, {Action::Close}},
      // A drop-down combo box takes F4 alone to drop its list.
      {"F4 alone is the control's", {Combo(1)}, 0, DlgKey::F4, none, {}},
      {"Ctrl+Alt+F4 is not the dialog's", kRow, 2, DlgKey::F4, DlgModifiers{false, true, true}, {}},
      {"other keys pass on", kRow, 2, DlgKey::Other, none, {}},
  };
  // The three fields are checked separately, each tagged with the case name.
  for (const Case& c : cases) {
    const DlgKeyAction got = afx::DialogKey(c.controls, c.focused, c.key, c.modifiers);
    EXPECT_EQ(got.kind, c.expected.kind) << c.name;
    EXPECT_EQ(got.commandId, c.expected.commandId) << c.name;
    EXPECT_EQ(got.control, c.expected.control) << c.name;
  }
}

// The standard menu is Restore, Move, Size, Minimize, Maximize, a separator with id 0, then Close.
TEST(DialogSystemMenu, StandardCommandsGreyedByTheWindowsState) {
  std::vector<UINT_PTR> ids;
  for (const afx::SystemMenuEntry& entry : afx::StandardSystemMenu()) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<UINT_PTR>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0,
                                        SC_CLOSE}));

  // A modal frame has a caption and a system menu but no sizing border and no boxes. kAllBoxes
  // adds the thick frame and both boxes.
  constexpr DWORD kModalFrame = WS_CAPTION | WS_SYSMENU;
  constexpr DWORD kAllBoxes = kModalFrame | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  // SystemMenuWindow is given as style, minimised, maximised, matching the case names.
  struct Case {
    const char* name;
    afx::SystemMenuWindow window;
    std::vector<UINT_PTR> enabled;
  } cases[] = {
      {"modal frame: move only", {kModalFrame, false, false}, {SC_MOVE}},
      {"modal frame, minimised: restore too", {kModalFrame, true, false}, {SC_RESTORE, SC_MOVE}},
      {"sizable with both boxes",
       {kAllBoxes, false, false},
       {SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}},
      {"sizable, minimised", {kAllBoxes, true, false}, {SC_RESTORE, SC_MOVE, SC_MAXIMIZE}},
      {"sizable, maximised", {kAllBoxes, false, true}, {SC_RESTORE, SC_MINIMIZE}},
  };
  for (const Case& c : cases) {
    std::vector<UINT_PTR> enabled;
    for (const afx::SystemMenuEntry& entry : afx::StandardSystemMenu()) {
      // The separator has no command, and Close is checked separately below because it keeps
      // whatever flags it is given.
      if ((entry.flags & MF_SEPARATOR) != 0 || entry.id == SC_CLOSE) continue;
      // The window's state alone decides, whatever the item's flags were.
      const UINT flags = afx::SystemMenuItemFlags(MF_STRING, entry.id, c.window);
      // Passing MF_GRAYED must give the same result as MF_STRING. This proves the standard items'
      // state comes from the window alone. For example, a maximised sizable window greys Move and
      // Size either way.
      EXPECT_EQ(afx::SystemMenuItemFlags(MF_GRAYED, entry.id, c.window), flags) << c.name;
      // An item counts as enabled only when neither the grey bit nor the disabled bit is set.
      if ((flags & (MF_GRAYED | MF_DISABLED)) == 0) enabled.push_back(entry.id);
    }
    EXPECT_EQ(enabled, c.enabled) << c.name;
  }
  // Close, and the program's own entries, keep their flags: a program may
  // grey close itself.
  const afx::SystemMenuWindow plain{kModalFrame, false, false};
  // Close and a program-defined id must come back with exactly the flags passed in, greyed or not.
  for (const UINT_PTR id : {static_cast<UINT_PTR>(SC_CLOSE), static_cast<UINT_PTR>(0x0010)}) {
    EXPECT_EQ(afx::SystemMenuItemFlags(MF_STRING, id, plain), MF_STRING) << id;
    EXPECT_EQ(afx::SystemMenuItemFlags(MF_GRAYED, id, plain), MF_GRAYED) << id;
  }
}

// Windows' keyboard move: the arrows move the window a step at a time until
// Enter keeps the place or Esc goes back; nothing else moves it or ends it.
TEST(DialogKeyboardMove, ArrowsMoveUntilEnterKeepsOrEscGoesBack) {
  // The expected points are in units of this step. Right, Right, Down, Left, Up, Up gives a net +1
  // in x and -1 in y, so the window ends at (100+step, 50-step).
  constexpr int step = afx::kKeyboardMoveStep;
  const POINT start{100, 50};
  struct Case {
    const char* name;
    std::vector<DlgKey> keys;
    POINT at;
    bool ended;
  } cases[] = {
      {"each arrow one step",
       {DlgKey::Right, DlgKey::Right, DlgKey::Down, DlgKey::Left, DlgKey::Up, DlgKey::Up},
       {100 + step, 50 - step},
       false},
      {"other keys neither move nor end",
       {DlgKey::Tab, DlgKey::Space, DlgKey::F1, DlgKey::Other},
       start,
       false},
      {"Enter keeps the place", {DlgKey::Down, DlgKey::Enter}, {100, 50 + step}, true},
      {"Esc goes back", {DlgKey::Left, DlgKey::Left, DlgKey::Escape}, start, true},
      {"an ended move takes no more keys",
       {DlgKey::Right, DlgKey::Enter, DlgKey::Right, DlgKey::Escape},
       {100 + step, 50},
       true},
  };
  for (const Case& c : cases) {
    // Both leading fields start at the same point, so after Esc the window is back at start.
    afx::KeyboardMove move{start, start};
    // Keys are fed one by one. Once ended is set, later keys must leave the place alone; the last
    // case checks this with Right and Escape after Enter.
    for (DlgKey key : c.keys) afx::KeyboardMoveKey(move, key);
    EXPECT_EQ(move.at.x, c.at.x) << c.name;
    EXPECT_EQ(move.at.y, c.at.y) << c.name;
    EXPECT_EQ(move.ended, c.ended) << c.name;
  }
}

// The result is the index just past every item equal to the text when case is ignored. For
// {"a","b","b","c"} plus "b" that is 3. Digits compare as characters, so "11" lands after "10" and
// before "2", at index 2.
TEST(SortedComboBox, InsertsAfterEqualItemsIgnoringCase) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    const char* text;
    size_t index;
  } cases[] = {
      {"into an empty list", {}, "b", 0},
      {"between", {"a", "c"}, "b", 1},
      {"at the end", {"a", "b"}, "c", 2},
      {"at the start", {"b", "c"}, "a", 0},
      {"after equal items", {"a", "b", "b", "c"}, "b", 3},
      {"case does not count", {"apple", "Cherry"}, "banana", 1},
      {"equal but for case: after", {"Apple", "cherry"}, "APPLE", 1},
      {"a prefix sorts first", {"ab"}, "a", 0},
      {"digits by character, not value", {"1", "10", "2"}, "11", 2},
      {"accented Latin without case", {"Émile", "zoë"}, "éclair", 0},
      {"Cyrillic without case", {"Борис", "Дмитрий"}, "вера", 1},
      {"full-width Latin without case", {"Ａ", "Ｃ"}, "ｂ", 1},
      {"Chinese by code point", {"一", "二"}, "三", 1},  // U+4E00 < U+4E09 < U+4E8C
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afx::SortedInsertIndex(c.items, c.text), c.index) << c.name;
  }
  // Malformed UTF-8 compares byte by byte instead of failing.
  EXPECT_LT(afx::CompareItemText("\xC3", "\xC4"), 0);
  // Case folding still applies to the valid 'a'/'A' before the stray 0xFF byte, so the two strings
  // compare equal.
  EXPECT_EQ(afx::CompareItemText("a\xFF", "A\xFF"), 0);
}

// The selection moves up by one when the new item goes in at or before it. A selection of 2 with
// an insert at 2 becomes 3, and -1 (no selection) stays -1.
TEST(SortedComboBox, TheSelectionStaysOnItsItem) {
  struct Case {
    const char* name;
    int selection;
    int inserted;
    int after;
  } cases[] = {
      {"none stays none", -1, 0, -1},
      {"inserted before the selection", 2, 1, 3},
      {"inserted at the selection's place", 2, 2, 3},
      {"inserted after it", 2, 3, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afx::SelectionAfterInsert(c.selection, c.inserted), c.after) << c.name;
  }
}

}  // namespace
