// SPDX-License-Identifier: MIT
// The GUI test driver on the Qt backend: Qt's input events (QTest) on the
// offscreen platform, pixels from the window's grabbed image, Qt's modal
// loops.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "afxdlgmgr.h"
#include "afxqt.h"
#include "afxqtimpl.h"
#include "gui_driver.h"

namespace gui {

namespace {

// The widget behind a handle: a framework window's, or a top-level widget
// of Qt's own (a message box) whose handle ActiveWindow gave out. Null for
// anything else, so a stale handle is never followed.
QWidget* WidgetFor(HWND window) {
  if (QWidget* widget = AfxQtWidget(window); widget != nullptr) return widget;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (reinterpret_cast<HWND>(top) == window) return top;
  }
  return nullptr;
}

HWND HandleFor(QWidget* widget) {
  if (widget == nullptr) return nullptr;
  if (HWND handle = AfxQtHandle(widget); handle != nullptr) return handle;
  return reinterpret_cast<HWND>(widget);
}

// Where the client area's (0, 0) lies in the widget: inside a control's
// frame.
QPoint ClientOrigin(QWidget* widget) { return afx::qt::ClientRect(widget).topLeft(); }

COLORREF ToColorRef(const QColor& colour) {
  return RGB(colour.red(), colour.green(), colour.blue());
}

Qt::KeyboardModifiers ToQtModifiers(unsigned modifiers) {
  Qt::KeyboardModifiers result = Qt::NoModifier;
  if ((modifiers & kShift) != 0) result |= Qt::ShiftModifier;
  if ((modifiers & kControl) != 0) result |= Qt::ControlModifier;
  if ((modifiers & kAlt) != 0) result |= Qt::AltModifier;
  if ((modifiers & kKeypad) != 0) result |= Qt::KeypadModifier;
  return result;
}

// The Qt key a keyboard sends for a virtual key: Shift+Tab comes as
// Backtab, the keypad's Enter as Enter.
Qt::Key ToQtKey(UINT virtualKey, unsigned modifiers) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    return static_cast<Qt::Key>(Qt::Key_A + static_cast<int>(virtualKey - 'A'));
  }
  if (virtualKey >= '0' && virtualKey <= '9') {
    return static_cast<Qt::Key>(Qt::Key_0 + static_cast<int>(virtualKey - '0'));
  }
  switch (virtualKey) {
    case VK_TAB:
      return (modifiers & kShift) != 0 ? Qt::Key_Backtab : Qt::Key_Tab;
    case VK_RETURN:
      return (modifiers & kKeypad) != 0 ? Qt::Key_Enter : Qt::Key_Return;
    case VK_ESCAPE:
      return Qt::Key_Escape;
    case VK_SPACE:
      return Qt::Key_Space;
    case VK_LEFT:
      return Qt::Key_Left;
    case VK_UP:
      return Qt::Key_Up;
    case VK_RIGHT:
      return Qt::Key_Right;
    case VK_DOWN:
      return Qt::Key_Down;
    case VK_F1:
      return Qt::Key_F1;
    case VK_F4:
      return Qt::Key_F4;
    default:
      return Qt::Key_unknown;
  }
}

// The widget that gets the keys: an open popup's focus widget (a dropped
// list), the popup, the focus widget, the modal or active window.
QWidget* KeyboardTarget() {
  if (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr) {
    return popup->focusWidget() != nullptr ? popup->focusWidget() : popup;
  }
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr) return focus;
  if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) return modal;
  return QApplication::activeWindow();
}

QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

std::vector<QAction*> MenuEntries(QMenu* menu) {
  std::vector<QAction*> entries;
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator()) entries.push_back(action);
  }
  return entries;
}

std::vector<QPushButton*> PushButtons(QWidget* window) {
  std::vector<QPushButton*> buttons;
  if (auto* box = qobject_cast<QMessageBox*>(window); box != nullptr) {
    for (QAbstractButton* button : box->buttons()) {
      if (auto* push = qobject_cast<QPushButton*>(button); push != nullptr) buttons.push_back(push);
    }
    return buttons;
  }
  for (QPushButton* push : window->findChildren<QPushButton*>()) buttons.push_back(push);
  return buttons;
}

}  // namespace

void ProcessEvents() { QCoreApplication::processEvents(); }

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  return QTest::qWaitFor(condition, timeoutMs);
}

bool WaitForActive(HWND window, int timeoutMs) {
  return WaitFor(
      [&] {
        QWidget* widget = WidgetFor(window);
        return widget != nullptr && widget->isVisible() && widget->isActiveWindow();
      },
      timeoutMs);
}

void RunWhen(const std::function<bool()>& condition, const std::function<void()>& action,
             int timeoutMs) {
  // A timer that checks between events and deletes itself when done.
  auto* poll = new QTimer;
  QElapsedTimer started;
  started.start();
  QObject::connect(poll, &QTimer::timeout, [poll, started, condition, action, timeoutMs] {
    const bool ready = condition();
    if (!ready && !started.hasExpired(timeoutMs)) return;
    poll->stop();
    poll->deleteLater();
    if (ready) action();
  });
  poll->start(5);
}

INT_PTR RunModal(CDialog& dialog, const std::function<void()>& action, int watchdogMs) {
  // `running` ends the wait once DoModal has returned, whatever happened.
  auto running = std::make_shared<bool>(true);
  RunWhen(
      [&dialog, running] {
        if (!*running) return true;
        QWidget* widget = AfxQtWidget(dialog.m_hWnd);
        return widget != nullptr && widget->isVisible() && widget->isActiveWindow();
      },
      [running, action] {
        if (*running) action();
      },
      watchdogMs);
  // Past its time the watchdog ends what runs over the dialog, innermost
  // first (a popup menu, a message box, a nested dialog: each runs a loop
  // of its own that dispatches this timer too), then the dialog, checking
  // again until DoModal returned.
  QTimer watchdog;
  QObject::connect(&watchdog, &QTimer::timeout, [&dialog, &watchdog] {
    watchdog.setInterval(50);
    QWidget* own = AfxQtWidget(dialog.m_hWnd);
    if (QWidget* popup = QApplication::activePopupWidget()) {
      std::fprintf(stderr, "gui watchdog: closing a popup left open\n");
      popup->close();
    } else if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
               modal != nullptr && modal != own) {
      std::fprintf(stderr, "gui watchdog: ending \"%s\" with -2\n",
                   modal->windowTitle().toUtf8().constData());
      modal->done(-2);
    } else if (dialog.m_hWnd != nullptr) {
      dialog.EndDialog(-2);
    }
  });
  watchdog.start(watchdogMs);
  const INT_PTR result = dialog.DoModal();
  *running = false;
  return result;
}

void PressKey(UINT virtualKey, unsigned modifiers) {
  // A window that just got the activation back (from a closed menu) gets
  // the keyboard a moment later. The offscreen platform sometimes leaves
  // no window active after a popup: the window that had the keyboard last
  // gets it back, as a window system gives it.
  static QPointer<QWidget> lastWindow;
  QWidget* target = KeyboardTarget();
  if (target == nullptr && lastWindow != nullptr && lastWindow->isVisible()) {
    lastWindow->activateWindow();
  }
  if (!WaitFor([&] { return (target = KeyboardTarget()) != nullptr; })) return;
  if (QApplication::activePopupWidget() == nullptr) lastWindow = target->window();
  QTest::keyClick(target, ToQtKey(virtualKey, modifiers), ToQtModifiers(modifiers));
}

void ClickAt(HWND window, POINT point, Button button) {
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return;
  const QPoint local = ClientOrigin(widget) + QPoint(point.x, point.y);
  if (button == Button::Left) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, local);
    return;
  }
  // A right click as the window system delivers it: to the window, where
  // whatever lies under the pointer (or its dialog) gets it.
  QWidget* top = widget->window();
  QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, widget->mapTo(top, local));
}

void Click(HWND window, Button button) {
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return;
  const QRect client = afx::qt::ClientRect(widget);
  const QPoint middle = client.center() - client.topLeft();
  ClickAt(window, POINT{middle.x(), middle.y()}, button);
}

void Click(CWnd& dialog, int id, Button button) {
  CWnd* control = dialog.GetDlgItem(id);
  if (control != nullptr) Click(control->m_hWnd, button);
}

void ClickListItem(HWND comboBox, int index) {
  auto* combo = qobject_cast<QComboBox*>(WidgetFor(comboBox));
  if (combo == nullptr) return;
  QAbstractItemView* view = combo->view();
  if (!view->isVisible()) combo->showPopup();
  if (!WaitFor([&] { return view->isVisible(); })) return;
  const QModelIndex item = view->model()->index(index, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
}

COLORREF ScreenColour(HWND window, POINT point) {
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return CLR_INVALID;
  QWidget* top = widget->window();
  // Direct drawing reaches the screen with the window's pending update:
  // deliver just that (no timers, no input) before reading pixels.
  QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
  const QImage image = top->screen()->grabWindow(top->winId()).toImage();
  const QPoint at = widget->mapTo(top, ClientOrigin(widget) + QPoint(point.x, point.y));
  if (!image.rect().contains(at)) return CLR_INVALID;
  return ToColorRef(image.pixelColor(at));
}

COLORREF ScreenColour(HWND window) {
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return CLR_INVALID;
  const QRect client = afx::qt::ClientRect(widget);
  const QPoint middle = client.center() - client.topLeft();
  return ScreenColour(window, POINT{middle.x(), middle.y()});
}

RECT ControlRect(HWND control) {
  QWidget* widget = WidgetFor(control);
  if (widget == nullptr) return RECT{0, 0, 0, 0};
  const QRect geometry = widget->geometry();
  return RECT{geometry.left(), geometry.top(), geometry.left() + geometry.width(),
              geometry.top() + geometry.height()};
}

COLORREF DialogFaceColour() { return ToColorRef(QApplication::palette().color(QPalette::Window)); }

HWND ActiveWindow() {
  // A modal window shown but not yet active does not have the keyboard: a
  // key pressed now would still reach the window under it.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible() && modal->isActiveWindow()) return HandleFor(modal);
  return HandleFor(QApplication::activeWindow());
}

std::string WindowCaption(HWND window) {
  QWidget* widget = WidgetFor(window);
  return widget != nullptr ? widget->windowTitle().toStdString() : std::string();
}

std::string MessageText(HWND box) {
  auto* messageBox = qobject_cast<QMessageBox*>(WidgetFor(box));
  return messageBox != nullptr ? messageBox->text().toStdString() : std::string();
}

BoxIcon MessageIcon(HWND box) {
  auto* messageBox = qobject_cast<QMessageBox*>(WidgetFor(box));
  if (messageBox == nullptr) return BoxIcon::None;
  switch (messageBox->icon()) {
    case QMessageBox::Information:
      return BoxIcon::Information;
    case QMessageBox::Question:
      return BoxIcon::Question;
    case QMessageBox::Warning:
      return BoxIcon::Warning;
    case QMessageBox::Critical:
      return BoxIcon::Error;
    default:
      return BoxIcon::None;
  }
}

std::vector<std::string> ButtonTexts(HWND window) {
  std::vector<std::string> texts;
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return texts;
  for (QPushButton* button : PushButtons(widget)) texts.push_back(button->text().toStdString());
  return texts;
}

bool ClickButton(HWND window, const std::string& text) {
  QWidget* widget = WidgetFor(window);
  if (widget == nullptr) return false;
  for (QPushButton* button : PushButtons(widget)) {
    if (button->text().toStdString() == text) {
      QTest::mouseClick(button, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

bool WithPopupMenu(const std::function<void()>& open, const std::function<void()>& inside) {
  auto came = std::make_shared<bool>(false);
  auto opening = std::make_shared<bool>(true);  // false once `open` has returned
  RunWhen([opening] { return !*opening || OpenMenu() != nullptr; },
          [inside, came, opening] {
            if (!*opening) return;
            *came = true;
            QMenu* popup = OpenMenu();
            inside();
            if (OpenMenu() == popup) popup->close();  // a failed step must not hang the test
          });
  open();
  // A menu that does not run a loop of its own (popped up, not executed)
  // is still to come.
  if (!*came) (void)WaitFor([&] { return *came; });
  *opening = false;
  return *came;
}

std::vector<MenuEntry> OpenMenuEntries() {
  std::vector<MenuEntry> entries;
  QMenu* menu = OpenMenu();
  if (menu == nullptr) return entries;
  for (QAction* action : MenuEntries(menu)) {
    entries.push_back(MenuEntry{action->text().toStdString(), !action->isEnabled()});
  }
  return entries;
}

void ClickMenuEntry(std::size_t index) {
  QMenu* menu = OpenMenu();
  if (menu == nullptr) return;
  const std::vector<QAction*> entries = MenuEntries(menu);
  if (index >= entries.size()) return;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entries[index]).center());
}

const std::vector<std::string>& StandardSystemMenuTexts() {
  // The framework's own menu: one list of its entries, in afxdlgmgr.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> result;
    for (const afx::SystemMenuEntry& entry : afx::StandardSystemMenu()) {
      if ((entry.flags & MF_SEPARATOR) == 0) result.emplace_back(entry.text);
    }
    return result;
  }();
  return texts;
}

}  // namespace gui
