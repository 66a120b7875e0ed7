// SPDX-License-Identifier: MIT
// The Qt backend's system menu: the framework keeps its own (window
// managers here do not let a program extend theirs) and pops it up; its
// Move command moves the window with the keys, as Windows does, with or
// without a window manager.
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <optional>

#include "afxqtimpl.h"

namespace afx {

using namespace afx::qt;

namespace {

// Windows' keyboard move, run as Windows runs it: a loop of its own until
// the move ends, taking every key and click of the program meanwhile (the
// rules are afxdlgmgr's); timers and paints go on. A click ends the move
// where the window is; so does the window's going away.
class KeyboardMoveLoop : public QObject {
 public:
  explicit KeyboardMoveLoop(QWidget* window) : window_(window) {
    const QPoint at = window->pos();
    move_.start = move_.at = POINT{at.x(), at.y()};
    QObject::connect(window, &QObject::destroyed, &loop_, &QEventLoop::quit);
  }

  void Run() {
    qApp->installEventFilter(this);
    loop_.exec();
    qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
        KeyboardMoveKey(move_, DlgKeyOf(static_cast<QKeyEvent*>(event)->key()));
        if (window_ != nullptr) window_->move(move_.at.x, move_.at.y);
        break;
      case QEvent::MouseButtonPress:
        move_.ended = true;
        break;
      case QEvent::ShortcutOverride:
      case QEvent::KeyRelease:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
        return true;
      case QEvent::Hide:
        if (watched != window_.data()) return false;
        move_.ended = true;
        loop_.quit();
        return false;
      default:
        return false;
    }
    if (move_.ended) loop_.quit();
    return true;
  }

 private:
  QPointer<QWidget> window_;
  KeyboardMove move_{};
  QEventLoop loop_;
};

}  // namespace

MenuState* HostSystemMenu(HWND window, bool revert) {
  WindowRecord* record = RecordOf(window);
  QWidget* widget = WidgetOf(window);
  if (record == nullptr || widget == nullptr || record->kind != Kind::Dialog ||
      (record->style & WS_SYSMENU) == 0) {
    return nullptr;
  }
  if (revert || record->systemMenu == nullptr) {
    record->systemMenu = std::make_unique<MenuState>();
    for (const SystemMenuEntry& entry : StandardSystemMenu()) {
      record->systemMenu->items.push_back(MenuItem{entry.flags, entry.id, entry.text});
    }
  }
  // Commands the window cannot carry out in its state now are greyed.
  const SystemMenuWindow state{record->style, widget->isMinimized(), widget->isMaximized()};
  for (MenuItem& item : record->systemMenu->items) {
    item.flags = SystemMenuItemFlags(item.flags, item.id, state);
  }
  return record->systemMenu.get();
}

void HostShowSystemMenu(HWND window, const POINT* screenPoint) {
  QWidget* widget = WidgetOf(window);
  MenuState* state = HostSystemMenu(window, false);
  if (widget == nullptr || state == nullptr) return;
  // The chosen command is sent once the menu is gone, as the system's
  // TrackPopupMenu returns: what it starts (a keyboard move, a dialog)
  // finds the window active again, not the closed menu.
  std::optional<UINT_PTR> chosenId;
  {
    QMenu menu(widget);
    for (const MenuItem& item : state->items) {
      if ((item.flags & MF_SEPARATOR) != 0) {
        menu.addSeparator();
        continue;
      }
      // "&" marks the access key, "\t" starts the key shown on the right.
      QAction* action = menu.addAction(QString::fromUtf8(item.text.c_str()));
      action->setData(QVariant::fromValue(static_cast<qulonglong>(item.id)));
      action->setEnabled((item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
    }
    // At the pointer for a click; at the window's top-left corner otherwise.
    const QPoint at = screenPoint != nullptr ? QPoint(screenPoint->x, screenPoint->y)
                                             : widget->mapToGlobal(QPoint(0, 0));
    if (const QAction* chosen = menu.exec(at); chosen != nullptr) {
      chosenId = static_cast<UINT_PTR>(chosen->data().toULongLong());
    }
  }
  if (chosenId.has_value() && WidgetOf(window) != nullptr) {
    ::SendMessage(window, WM_SYSCOMMAND, static_cast<WPARAM>(*chosenId), 0);
  }
}

void HostStartMove(HWND window) {
  // The framework moves the window itself rather than asking the window
  // manager (QWindow::startSystemMove): without one, as under Xvfb or in a
  // kiosk, nothing would move, and the Enter meant to end the move would
  // reach the dialog and close it.
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr || !widget->isVisible() || record->movingWithKeys) {
    return;
  }
  record->movingWithKeys = true;
  KeyboardMoveLoop(widget).Run();
  if (WindowRecord* still = RecordOf(window); still != nullptr) still->movingWithKeys = false;
}

}  // namespace afx

bool AfxQtMovingWithKeys(HWND hWnd) {
  const afx::qt::WindowRecord* record = afx::qt::RecordOf(hWnd);
  return record != nullptr && record->movingWithKeys;
}
