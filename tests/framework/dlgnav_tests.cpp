// The arrow-key rule of the dialog manager, without any window system:
// controls as (starts a group, takes the focus) in template order.
#include <gtest/gtest.h>

#include <vector>

#include "afxdlgnav.h"

namespace {

using afx::NavControl;

constexpr NavControl kButton{false, true};      // a push button or check box
constexpr NavControl kGroupLabel{true, false};  // a static: WS_GROUP, never focused
constexpr NavControl kGroupButton{true, true};  // a focusable control with WS_GROUP
constexpr NavControl kDisabled{false, false};   // disabled or hidden

// Like the panel: an Exit button, a label starting a group of four boxes,
// a label starting the next group.
const std::vector<NavControl> kRow = {kButton, kGroupLabel, kButton,    kButton,
                                      kButton, kButton,     kGroupLabel};

TEST(DialogNavigation, ArrowsCycleWithinTheGroup) {
  struct Case {
    const char* name;
    std::vector<NavControl> controls;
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
      {"disabled boxes are skipped",
       {kGroupLabel, kButton, kDisabled, kButton, kDisabled, kGroupLabel},
       3,
       false,
       1},
      {"the group's own first control takes part",
       {kGroupButton, kButton, kButton, kGroupButton},
       2,
       false,
       0},
      {"backwards from the group's first control",
       {kGroupButton, kButton, kButton, kGroupButton},
       0,
       true,
       2},
      {"the group runs to the last control",
       {kButton, kGroupButton, kButton, kButton},
       3,
       false,
       1},
      {"no other control takes the focus", {kGroupLabel, kButton, kDisabled}, 1, true, 1},
      {"out of range", kRow, 7, false, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(afx::NextGroupControl(c.controls, c.from, c.previous), c.to) << c.name;
  }
}

}  // namespace
