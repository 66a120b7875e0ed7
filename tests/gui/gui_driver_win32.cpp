// SPDX-License-Identifier: MIT
// The GUI test driver on the Win32 backend: keys posted to the focused
// window with the modifier keys' state set, mouse clicks through SendInput
// at the pointer, pixels read from the window's surface, and the thread's
// own message pump with the dialog manager's key handling.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "afxwin32.h"
#include "gui_driver.h"

namespace gui {

namespace {

// ------------------------------------------------------- timed callbacks
// Thread timers with callbacks: their WM_TIMER is dispatched by whatever
// loop runs (a modal dialog's, a message box's, a menu's).
std::map<UINT_PTR, std::function<void()>>& Scheduled() {
  static std::map<UINT_PTR, std::function<void()>> scheduled;
  return scheduled;
}

VOID CALLBACK RunScheduled(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  const auto found = Scheduled().find(id);
  if (found == Scheduled().end()) return;
  const std::function<void()> action = std::move(found->second);
  Scheduled().erase(found);
  action();
}

// Runs `action` once, `milliseconds` from now; the timer's id.
UINT_PTR Schedule(UINT milliseconds, std::function<void()> action) {
  const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, &RunScheduled);
  if (id != 0) Scheduled()[id] = std::move(action);
  return id;
}

void Cancel(UINT_PTR id) {
  KillTimer(nullptr, id);
  Scheduled().erase(id);
}

// ------------------------------------------------------------ windows
std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::string Text(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(window, text.data(), length + 1);
  return afx::Utf8(text.c_str());
}

bool IsDialogWindow(HWND window) { return ClassName(window) == L"#32770"; }

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::vector<HWND> PushButtons(HWND window) {
  std::vector<HWND> buttons;
  for (HWND child : Children(window)) {
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    const LONG kind = style & BS_TYPEMASK;
    if (lstrcmpiW(ClassName(child).c_str(), L"Button") == 0 && IsWindowVisible(child) &&
        (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON)) {
      buttons.push_back(child);
    }
  }
  return buttons;
}

// The popup menu shown now (the system's menu window class), or null.
HWND OpenMenuWindow() {
  for (HWND menu = FindWindowW(L"#32768", nullptr); menu != nullptr;
       menu = FindWindowExW(nullptr, menu, L"#32768", nullptr)) {
    if (IsWindowVisible(menu)) return menu;
  }
  return nullptr;
}

HMENU OpenMenuHandle() {
  HWND window = OpenMenuWindow();
  return window != nullptr ? reinterpret_cast<HMENU>(SendMessageW(window, MN_GETHMENU, 0, 0))
                           : nullptr;
}

// The positions of a menu's entries that are not separators.
std::vector<int> EntryPositions(HMENU menu) {
  std::vector<int> positions;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    if ((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) == 0) {
      positions.push_back(i);
    }
  }
  return positions;
}

// -------------------------------------------------------------- input
// Keys of the numeric keypad's Enter and the cursor block are "extended".
bool IsExtendedKey(UINT virtualKey, unsigned modifiers) {
  switch (virtualKey) {
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      return true;
    case VK_RETURN:
      return (modifiers & kKeypad) != 0;
    default:
      return false;
  }
}

// The thread's view of the modifier keys, as a keyboard would have set it
// while the key is down.
void HoldModifiers(unsigned modifiers) {
  BYTE state[256] = {};
  GetKeyboardState(state);
  auto set = [&](int key, bool down) { state[key] = down ? 0x80 : 0x00; };
  set(VK_SHIFT, (modifiers & kShift) != 0);
  set(VK_LSHIFT, (modifiers & kShift) != 0);
  set(VK_CONTROL, (modifiers & kControl) != 0);
  set(VK_LCONTROL, (modifiers & kControl) != 0);
  set(VK_MENU, (modifiers & kAlt) != 0);
  set(VK_LMENU, (modifiers & kAlt) != 0);
  SetKeyboardState(state);
}

// Runs the thread's waiting messages through the same steps the framework's
// loops take: the help key, then the dialog manager's keys of the message's
// dialog (a framework dialog or a message box).
void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(message.wParam));  // for the loop that owns it
      return;
    }
    if (afx::PreTranslateFrameworkMessage(message)) continue;
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    if (root != nullptr && IsDialogWindow(root) && IsDialogMessageW(root, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Pumps until the thread's queue holds nothing but timers: input and
// posted messages (and those they posted in turn) are handled.
void PumpUntilQuiet() {
  for (int round = 0; round < 100; ++round) {
    Pump();
    if ((HIWORD(GetQueueStatus(QS_INPUT | QS_POSTMESSAGE | QS_SENDMESSAGE | QS_PAINT))) == 0) {
      return;
    }
  }
}

// A mouse event at a point of the screen: absolute coordinates in the
// event itself, normalised to 0..65535 over the primary screen.
INPUT MouseInput(POINT at, DWORD flags) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = MulDiv(at.x, 65535, width > 1 ? width - 1 : 1);
  input.mi.dy = MulDiv(at.y, 65535, height > 1 ? height - 1 : 1);
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  return input;
}

// A click at a point of the screen, as the mouse makes it: whatever window
// lies there (or holds the capture) gets it. Every event carries its own
// position: under Wine, SetCursorPos now and then leaves the pointer where
// the last click was (Wine moves it by warping the X pointer, which can be
// refused), so a press sent "at the pointer" could land on another
// control.
void ClickOnScreen(POINT at, Button button, bool pump) {
  const bool left = button == Button::Left;
  INPUT inputs[] = {
      MouseInput(at, 0),  // the pointer's window sees it there first
      MouseInput(at, left ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_RIGHTDOWN),
      MouseInput(at, left ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_RIGHTUP),
  };
  SendInput(static_cast<UINT>(std::size(inputs)), inputs, sizeof(INPUT));
  if (pump) PumpUntilQuiet();
}

POINT ClientMiddle(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return POINT{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
}

}  // namespace

// ---------------------------------------------------------- event loop
void ProcessEvents() { PumpUntilQuiet(); }

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() - start > static_cast<ULONGLONG>(timeoutMs)) return false;
    Pump();
    // Until something arrives, checking again at least every 10 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

bool WaitForActive(HWND window, int timeoutMs) {
  return WaitFor([&] { return IsWindowVisible(window) && GetActiveWindow() == window; }, timeoutMs);
}

void RunWhen(const std::function<bool()>& condition, const std::function<void()>& action,
             int timeoutMs) {
  // Checks from a timer, so that it never runs the loop itself.
  struct Poll {
    std::function<bool()> condition;
    std::function<void()> action;
    ULONGLONG deadline;
    static void Next(const std::shared_ptr<Poll>& poll) {
      Schedule(5, [poll] {
        const bool ready = poll->condition();
        if (ready) {
          poll->action();
        } else if (GetTickCount64() < poll->deadline) {
          Next(poll);
        }
      });
    }
  };
  Poll::Next(std::make_shared<Poll>(
      Poll{condition, action, GetTickCount64() + static_cast<ULONGLONG>(timeoutMs)}));
}

namespace {

// EnumThreadWindows calls back with the system's convention (CALLBACK,
// __stdcall on 32-bit Windows), which a lambda does not have there.
BOOL CALLBACK AppendWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The thread's top-level windows, the topmost first.
std::vector<HWND> ThreadWindows() {
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), AppendWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool Contains(const std::vector<HWND>& windows, HWND window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Ends the innermost modal loop that runs since `before` was taken: an
// open menu, else the topmost dialog window that came since and takes input
// (a message box or a dialog over the others, which it disables). Ending
// one returns its loop to the one under it; the watchdog ends them all, one
// after the other, down to its own dialog.
void EndInnermostModalLoop(const std::vector<HWND>& before) {
  if (OpenMenuWindow() != nullptr) {
    std::fprintf(stderr, "gui watchdog: closing a popup menu left open\n");
    EndMenu();
    return;
  }
  for (HWND window : ThreadWindows()) {
    if (Contains(before, window) || !IsDialogWindow(window) || !IsWindowVisible(window) ||
        !IsWindowEnabled(window)) {
      continue;
    }
    std::fprintf(stderr, "gui watchdog: ending \"%s\" (%s) with -2\n", Text(window).c_str(),
                 MessageText(window).c_str());
    EndDialog(window, -2);
    return;
  }
}

}  // namespace

INT_PTR RunModal(CDialog& dialog, const std::function<void()>& action, int watchdogMs) {
  // `running` ends the wait once DoModal has returned, whatever happened.
  auto running = std::make_shared<bool>(true);
  RunWhen(
      [&dialog, running] {
        return !*running || (dialog.m_hWnd != nullptr && IsWindowVisible(dialog.m_hWnd) &&
                             GetActiveWindow() == dialog.m_hWnd);
      },
      [running, action] {
        if (*running) action();
      },
      watchdogMs);
  // Past its time the watchdog ends what runs over the dialog, innermost
  // first (menus, message boxes, nested dialogs: their loops dispatch its
  // timer too), then the dialog, checking again until DoModal returned.
  struct Watchdog {
    std::shared_ptr<bool> running;
    std::vector<HWND> before;
    UINT_PTR timer = 0;
    static void Arm(const std::shared_ptr<Watchdog>& watchdog, UINT milliseconds) {
      watchdog->timer = Schedule(milliseconds, [watchdog] {
        if (!*watchdog->running) return;
        EndInnermostModalLoop(watchdog->before);
        Arm(watchdog, 50);
      });
    }
  };
  auto watchdog = std::make_shared<Watchdog>(Watchdog{running, ThreadWindows()});
  Watchdog::Arm(watchdog, static_cast<UINT>(watchdogMs));
  const INT_PTR result = dialog.DoModal();
  *running = false;
  Cancel(watchdog->timer);
  return result;
}

// --------------------------------------------------------------- input
void PressKey(UINT virtualKey, unsigned modifiers) {
  // A window that just got the activation back (from a closed menu) gets
  // the keyboard a moment later.
  HWND target = nullptr;
  auto keyboardTarget = [] { return GetFocus() != nullptr ? GetFocus() : GetActiveWindow(); };
  if (OpenMenuWindow() != nullptr) {
    target = keyboardTarget();  // the menu's loop takes keys from the queue
  } else if (!WaitFor([&] { return (target = keyboardTarget()) != nullptr; })) {
    return;
  }
  if (target == nullptr) target = OpenMenuWindow();
  const bool alt = (modifiers & kAlt) != 0;
  const UINT scanCode = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
  LPARAM down = 1 | static_cast<LPARAM>(scanCode << 16);
  if (IsExtendedKey(virtualKey, modifiers)) down |= LPARAM{1} << 24;
  if (alt) down |= LPARAM{1} << 29;  // the context code: Alt is held
  const LPARAM up = down | (LPARAM{1} << 30) | static_cast<LPARAM>(1u << 31);
  HoldModifiers(modifiers);
  PostMessageW(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, virtualKey, down);
  PostMessageW(target, alt ? WM_SYSKEYUP : WM_KEYUP, virtualKey, up);
  // An open menu's loop takes the keys when this returns to it.
  if (OpenMenuWindow() != nullptr) return;
  PumpUntilQuiet();
  HoldModifiers(kNoModifier);
}

void ClickAt(HWND window, POINT point, Button button) {
  if (!IsWindow(window)) return;
  ClientToScreen(window, &point);
  ClickOnScreen(point, button, true);
}

void Click(HWND window, Button button) { ClickAt(window, ClientMiddle(window), button); }

void Click(CWnd& dialog, int id, Button button) {
  CWnd* control = dialog.GetDlgItem(id);
  if (control != nullptr) Click(control->m_hWnd, button);
}

void ClickListItem(HWND comboBox, int index) {
  if (SendMessageW(comboBox, CB_GETDROPPEDSTATE, 0, 0) == FALSE) {
    SendMessageW(comboBox, CB_SHOWDROPDOWN, TRUE, 0);
  }
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (!GetComboBoxInfo(comboBox, &info) || info.hwndList == nullptr) return;
  if (!WaitFor([&] { return IsWindowVisible(info.hwndList) != FALSE; })) return;
  RECT item{};
  if (SendMessageW(info.hwndList, LB_GETITEMRECT, static_cast<WPARAM>(index),
                   reinterpret_cast<LPARAM>(&item)) == LB_ERR) {
    return;
  }
  ClickAt(info.hwndList, POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2});
}

// -------------------------------------------------------------- screen
COLORREF ScreenColour(HWND window, POINT point) {
  HWND root = GetAncestor(window, GA_ROOT);
  if (root == nullptr) return CLR_INVALID;
  GdiFlush();
  // The top-level window's own picture, frame included: the point in its
  // window coordinates.
  ClientToScreen(window, &point);
  RECT frame{};
  GetWindowRect(root, &frame);
  HDC dc = GetWindowDC(root);
  const COLORREF colour = GetPixel(dc, point.x - frame.left, point.y - frame.top);
  ReleaseDC(root, dc);
  return colour;
}

COLORREF ScreenColour(HWND window) { return ScreenColour(window, ClientMiddle(window)); }

RECT ControlRect(HWND control) {
  RECT rect{};
  if (!GetWindowRect(control, &rect)) return rect;
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

COLORREF DialogFaceColour() { return GetSysColor(COLOR_BTNFACE); }

// --------------------------------------------------- top-level windows
HWND ActiveWindow() { return GetActiveWindow(); }

std::string WindowCaption(HWND window) { return IsWindow(window) ? Text(window) : std::string(); }

std::string MessageText(HWND box) {
  // The box's text is its static that is not the icon.
  if (!IsWindow(box)) return {};
  for (HWND child : Children(box)) {
    if (lstrcmpiW(ClassName(child).c_str(), L"Static") != 0) continue;
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) continue;
    const std::string text = Text(child);
    if (!text.empty()) return text;
  }
  return {};
}

BoxIcon MessageIcon(HWND box) {
  if (!IsWindow(box)) return BoxIcon::None;
  for (HWND child : Children(box)) {
    if (lstrcmpiW(ClassName(child).c_str(), L"Static") != 0) continue;
    if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    if (icon == nullptr || !IsWindowVisible(child)) continue;
    // The system's shared icons, as MessageBoxW loads them (the ids are
    // numbers: the A function takes them as well).
    const struct {
      LPCSTR id;
      BoxIcon kind;
    } kIcons[] = {{IDI_ASTERISK, BoxIcon::Information},
                  {IDI_QUESTION, BoxIcon::Question},
                  {IDI_EXCLAMATION, BoxIcon::Warning},
                  {IDI_HAND, BoxIcon::Error}};
    for (const auto& each : kIcons) {
      if (LoadIconA(nullptr, each.id) == icon) return each.kind;
    }
  }
  return BoxIcon::None;
}

std::vector<std::string> ButtonTexts(HWND window) {
  std::vector<std::string> texts;
  if (!IsWindow(window)) return texts;
  for (HWND button : PushButtons(window)) texts.push_back(Text(button));
  return texts;
}

bool ClickButton(HWND window, const std::string& text) {
  if (!IsWindow(window)) return false;
  for (HWND button : PushButtons(window)) {
    if (Text(button) == text) {
      Click(button);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------- popup menus
bool WithPopupMenu(const std::function<void()>& open, const std::function<void()>& inside) {
  auto came = std::make_shared<bool>(false);
  auto opening = std::make_shared<bool>(true);  // false once `open` has returned
  auto watchdog = std::make_shared<UINT_PTR>(0);
  RunWhen([opening] { return !*opening || OpenMenuWindow() != nullptr; },
          [inside, came, opening, watchdog] {
            if (!*opening) return;
            *came = true;
            inside();
            // What `inside` pressed is for the menu's loop. Once the popup
            // has gone the loop ends: the system's stays in menu mode after
            // Esc from a menu opened with the keyboard, which a person ends
            // with a second Esc. A menu still open a while later is closed,
            // so a failed step does not hang.
            RunWhen([opening] { return !*opening || OpenMenuWindow() == nullptr; },
                    [opening] {
                      if (*opening) EndMenu();
                    });
            *watchdog = Schedule(kTimeoutMs, [opening] {
              if (*opening) EndMenu();
            });
          });
  open();
  // A menu that does not run a loop of its own (popped up, not executed)
  // is still to come.
  if (!*came) (void)WaitFor([&] { return *came; });
  *opening = false;
  if (*watchdog != 0) Cancel(*watchdog);
  return *came;
}

std::vector<MenuEntry> OpenMenuEntries() {
  std::vector<MenuEntry> entries;
  HMENU menu = OpenMenuHandle();
  if (menu == nullptr) return entries;
  for (const int position : EntryPositions(menu)) {
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(position), text, 256, MF_BYPOSITION);
    const UINT state = GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION);
    entries.push_back(MenuEntry{afx::Utf8(text), (state & (MF_GRAYED | MF_DISABLED)) != 0});
  }
  return entries;
}

void ClickMenuEntry(std::size_t index) {
  HMENU menu = OpenMenuHandle();
  if (menu == nullptr) return;
  const std::vector<int> positions = EntryPositions(menu);
  if (index >= positions.size()) return;
  RECT item{};
  if (!GetMenuItemRect(nullptr, menu, static_cast<UINT>(positions[index]), &item)) return;
  // The menu's loop takes the click when this returns to it.
  ClickOnScreen(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}, Button::Left,
                false);
}

const std::vector<std::string>& StandardSystemMenuTexts() {
  // The system's own texts, read from the system menu of a window that has
  // every command.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> result;
    HWND window = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    HMENU menu = GetSystemMenu(window, FALSE);
    for (const UINT id : {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_CLOSE}) {
      wchar_t text[256] = {};
      GetMenuStringW(menu, id, text, 256, MF_BYCOMMAND);
      result.push_back(afx::Utf8(text));
    }
    DestroyWindow(window);
    return result;
  }();
  return texts;
}

}  // namespace gui
