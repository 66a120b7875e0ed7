// The Qt backend's system menu: the framework keeps its own (window
// managers here do not let a program extend theirs) and pops it up.
#include <QMenu>
#include <QWindow>

#include "afxqtimpl.h"

namespace afx {

using namespace afx::qt;

namespace {
// Greys the standard commands the window cannot carry out in its state.
void UpdateSystemMenu(MenuState& menu, const WindowRecord& record, const QWidget& widget) {
  const bool minimized = widget.isMinimized();
  const bool maximized = widget.isMaximized();
  const bool sizable = (record.style & WS_THICKFRAME) != 0;
  for (MenuItem& item : menu.items) {
    bool enabled = true;
    switch (item.id) {
      case SC_RESTORE:
        enabled = minimized || maximized;
        break;
      case SC_MOVE:
        enabled = !maximized;
        break;
      case SC_SIZE:
        enabled = sizable && !minimized && !maximized;
        break;
      case SC_MINIMIZE:
        enabled = (record.style & WS_MINIMIZEBOX) != 0 && !minimized;
        break;
      case SC_MAXIMIZE:
        enabled = (record.style & WS_MAXIMIZEBOX) != 0 && !maximized;
        break;
      default:
        continue;  // the program's own entries keep their flags
    }
    item.flags = enabled ? (item.flags & ~(MF_GRAYED | MF_DISABLED)) : (item.flags | MF_GRAYED);
  }
}
}  // namespace

MenuState* BackendSystemMenu(HWND window, bool revert) {
  WindowRecord* record = RecordOf(window);
  QWidget* widget = WidgetOf(window);
  if (record == nullptr || widget == nullptr || record->kind != Kind::Dialog ||
      (record->style & WS_SYSMENU) == 0) {
    return nullptr;
  }
  if (revert || record->systemMenu == nullptr) {
    record->systemMenu = std::make_unique<MenuState>();
    record->systemMenu->items = {MenuItem{MF_STRING, SC_RESTORE, "还原(&R)"},
                                 MenuItem{MF_STRING, SC_MOVE, "移动(&M)"},
                                 MenuItem{MF_STRING, SC_SIZE, "大小(&S)"},
                                 MenuItem{MF_STRING, SC_MINIMIZE, "最小化(&N)"},
                                 MenuItem{MF_STRING, SC_MAXIMIZE, "最大化(&X)"},
                                 MenuItem{MF_SEPARATOR, 0, ""},
                                 MenuItem{MF_STRING, SC_CLOSE, "关闭(&C)\tAlt+F4"}};
  }
  UpdateSystemMenu(*record->systemMenu, *record, *widget);
  return record->systemMenu.get();
}

void BackendShowSystemMenu(HWND window, const POINT* screenPoint) {
  QWidget* widget = WidgetOf(window);
  MenuState* state = BackendSystemMenu(window, false);
  if (widget == nullptr || state == nullptr) return;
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
  QAction* chosen = menu.exec(at);
  if (chosen != nullptr && BackendIsWindow(window)) {
    ::SendMessage(window, WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
  }
}

void BackendStartMove(HWND window) {
  // The window manager moves the window with the pointer where it can;
  // elsewhere (no window manager, offscreen) nothing happens.
  QWidget* widget = WidgetOf(window);
  if (widget != nullptr && widget->windowHandle() != nullptr) {
    (void)widget->windowHandle()->startSystemMove();
  }
}

}  // namespace afx
