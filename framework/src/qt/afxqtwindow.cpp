// The Qt backend's windows: handles and records, the objects standing for
// windows, message dispatch, window state, timers, icons and metrics.
#include <QApplication>
#include <QFrame>
#include <QScreen>

#include "afxqt.h"
#include "afxqtimpl.h"

namespace afx::qt {

QImage ToQImage(const afx::IconImage& icon) {
  QImage image(icon.width, icon.height, QImage::Format_ARGB32);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      const auto at = static_cast<size_t>(y * icon.width + x);
      const COLORREF c = icon.pixels[at];
      image.setPixel(
          x, y, qRgba(GetRValue(c), GetGValue(c), GetBValue(c), icon.transparent[at] ? 0 : 255));
    }
  }
  return image;
}

QSet<QWidget*>& LiveWindows() {
  static QSet<QWidget*> live;
  return live;
}

WindowRecord* RecordOf(HWND hWnd) {
  auto* widget = reinterpret_cast<QWidget*>(hWnd);
  if (widget == nullptr || !LiveWindows().contains(widget)) return nullptr;
  auto* window = dynamic_cast<AfxWindow*>(widget);
  return window != nullptr ? &window->record : nullptr;
}

QWidget* WidgetOf(HWND hWnd) {
  auto* widget = reinterpret_cast<QWidget*>(hWnd);
  return widget != nullptr && LiveWindows().contains(widget) ? widget : nullptr;
}

QRect ClientRect(QWidget* widget) {
  if (auto* frame = qobject_cast<QFrame*>(widget); frame != nullptr && !widget->isWindow()) {
    return frame->contentsRect();
  }
  return widget->rect();
}

QRect ToQRect(const RECT& rect) {
  return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

void SendToWindow(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam) {
  ::SendMessage(HandleOf(widget), message, wParam, lParam);
}

}  // namespace afx::qt

QWidget* AfxQtWidget(HWND hWnd) { return afx::qt::WidgetOf(hWnd); }

HWND AfxQtHandle(QWidget* widget) {
  return widget != nullptr && afx::qt::LiveWindows().contains(widget) ? afx::qt::HandleOf(widget)
                                                                      : nullptr;
}

namespace afx {

using namespace afx::qt;

void BackendDestroyWindow(HWND window) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return;
  ::SendMessage(window, WM_DESTROY, 0, 0);
  ::SendMessage(window, WM_NCDESTROY, 0, 0);
  for (const auto& [id, qtId] : record->timers) widget->killTimer(qtId);
  record->timers.clear();
  // Objects standing for the window and its controls let go of them.
  QList<QWidget*> all = widget->findChildren<QWidget*>();
  all.prepend(widget);
  for (QWidget* each : all) {
    if (!LiveWindows().contains(each)) continue;
    if (auto* w = dynamic_cast<AfxWindow*>(each)) {
      if (w->record.attached != nullptr) w->record.attached->m_hWnd = nullptr;
      if (w->record.owned != nullptr) w->record.owned->m_hWnd = nullptr;
      w->record.attached = nullptr;
    }
    LiveWindows().remove(each);
  }
  widget->hide();
  delete widget;
}

bool BackendIsWindow(HWND window) { return WidgetOf(window) != nullptr; }

CWnd* BackendWindowObject(HWND window) {
  WindowRecord* record = RecordOf(window);
  if (record == nullptr) return nullptr;
  if (record->attached != nullptr) return record->attached;
  if (record->owned == nullptr) {
    record->owned = std::make_unique<CWnd>();
    record->owned->m_hWnd = window;
  }
  return record->owned.get();
}

void BackendAttachObject(HWND window, CWnd* object) {
  if (WindowRecord* record = RecordOf(window)) record->attached = object;
}

void BackendDetachObject(HWND window, CWnd* object) {
  if (WindowRecord* record = RecordOf(window); record != nullptr && record->attached == object) {
    record->attached = nullptr;
  }
}

LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = RecordOf(window);
  if (record == nullptr) return 0;
  if (record->kind == Kind::Dialog) {
    CWnd* object = record->attached;
    return object != nullptr ? object->WindowProc(message, wParam, lParam) : 0;
  }
  return BackendControlMessage(window, message, wParam, lParam);
}

HWND BackendGetDlgItem(HWND dialog, int id) {
  QWidget* widget = WidgetOf(dialog);
  if (widget == nullptr) return nullptr;
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!LiveWindows().contains(child)) continue;
    if (auto* window = dynamic_cast<AfxWindow*>(child);
        window != nullptr && window->record.id == id) {
      return HandleOf(child);
    }
  }
  return nullptr;
}

int BackendGetDlgCtrlID(HWND window) {
  WindowRecord* record = RecordOf(window);
  return record != nullptr && record->kind != Kind::Dialog ? record->id : 0;
}

void BackendEnable(HWND window, bool enable) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return;
  if (!widget->isWindow()) {
    widget->setEnabled(enable);
    return;
  }
  // A window keeps its focus control while disabled, as the dialog manager
  // does; Qt would move the focus away from a disabled control.
  if (!enable && widget->isEnabled()) record->savedFocus = widget->focusWidget();
  widget->setEnabled(enable);
  if (!enable) {
    // Windows it owns (a modal dialog) keep their own state.
    for (QWidget* child : widget->findChildren<QWidget*>()) {
      if (child->isWindow() && LiveWindows().contains(child) &&
          !child->testAttribute(Qt::WA_ForceDisabled)) {
        child->setEnabled(true);
      }
    }
  } else if (record->savedFocus != nullptr && record->savedFocus->isEnabled()) {
    record->savedFocus->setFocus(Qt::OtherFocusReason);
    record->savedFocus = nullptr;
  }
}

bool BackendIsEnabled(HWND window) {
  QWidget* widget = WidgetOf(window);
  return widget != nullptr && widget->isEnabled();
}

bool BackendIsVisible(HWND window) {
  QWidget* widget = WidgetOf(window);
  return widget != nullptr && widget->isVisible();
}

void BackendShowWindow(HWND window, int nCmdShow) {
  if (QWidget* widget = WidgetOf(window)) widget->setVisible(nCmdShow != 0);
}

bool BackendIsIconic(HWND window) {
  QWidget* widget = WidgetOf(window);
  return widget != nullptr && widget->isMinimized();
}

void BackendMinimize(HWND window, bool minimize) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  if (minimize) {
    widget->showMinimized();
  } else {
    widget->showNormal();
  }
}

RECT BackendClientRect(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return RECT{0, 0, 0, 0};
  const QRect client = ClientRect(widget);
  return RECT{0, 0, client.width(), client.height()};
}

void BackendSetFocus(HWND window) {
  if (QWidget* widget = WidgetOf(window)) widget->setFocus(Qt::OtherFocusReason);
}

void BackendPassActivation(HWND from, HWND to) {
  QWidget* source = WidgetOf(from);
  QWidget* target = WidgetOf(to);
  // The dialog may already be hidden, leaving no window active.
  QWidget* active = QApplication::activeWindow();
  if (source != nullptr && target != nullptr && (active == nullptr || active == source) &&
      target->isVisible()) {
    target->activateWindow();
  }
}

HWND BackendGetFocus() {
  QWidget* focus = QApplication::focusWidget();
  while (focus != nullptr && !LiveWindows().contains(focus)) focus = focus->parentWidget();
  return focus != nullptr ? HandleOf(focus) : nullptr;
}

void BackendInvalidate(HWND window, bool now) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  if (now) {
    widget->repaint();
  } else {
    widget->update();
  }
}

bool BackendSetTimer(HWND window, UINT_PTR id, UINT milliseconds) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return false;
  if (auto found = record->timers.find(id); found != record->timers.end()) {
    widget->killTimer(found->second);
    record->timers.erase(found);
  }
  const int qtId = widget->startTimer(static_cast<int>(milliseconds), Qt::PreciseTimer);
  if (qtId == 0) return false;
  record->timers[id] = qtId;
  return true;
}

bool BackendKillTimer(HWND window, UINT_PTR id) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return false;
  auto found = record->timers.find(id);
  if (found == record->timers.end()) return false;
  widget->killTimer(found->second);
  record->timers.erase(found);
  return true;
}

HICON BackendSetIcon(HWND window, HICON icon, bool big) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return nullptr;
  HICON& slot = big ? record->bigIcon : record->smallIcon;
  HICON previous = slot;
  slot = icon;
  QIcon qicon;
  for (HICON each : {record->bigIcon, record->smallIcon}) {
    if (const IconImage* image = IconFromHandle(each))
      qicon.addPixmap(QPixmap::fromImage(ToQImage(*image)));
  }
  widget->setWindowIcon(qicon);
  return previous;
}

HICON BackendGetIcon(HWND window, bool big) {
  WindowRecord* record = RecordOf(window);
  if (record == nullptr) return nullptr;
  return big ? record->bigIcon : record->smallIcon;
}

int BackendSystemMetric(int index) {
  switch (index) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    case SM_CXSCREEN:
      return QApplication::primaryScreen() != nullptr
                 ? QApplication::primaryScreen()->geometry().width()
                 : 0;
    case SM_CYSCREEN:
      return QApplication::primaryScreen() != nullptr
                 ? QApplication::primaryScreen()->geometry().height()
                 : 0;
    default:
      return 0;
  }
}

}  // namespace afx
