// The Qt backend's system menu: the framework keeps its own (window
// managers here do not let a program extend theirs) and pops it up.
#include <QMenu>
#include <QWindow>

#include "afxqtimpl.h"

namespace afx {

using namespace afx::qt;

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
  if (chosen != nullptr && WidgetOf(window) != nullptr) {
    ::SendMessage(window, WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()), 0);
  }
}

void HostStartMove(HWND window) {
  // The window manager moves the window with the pointer where it can;
  // elsewhere (no window manager, offscreen) nothing happens.
  QWidget* widget = WidgetOf(window);
  if (widget != nullptr && widget->windowHandle() != nullptr) {
    (void)widget->windowHandle()->startSystemMove();
  }
}

}  // namespace afx
