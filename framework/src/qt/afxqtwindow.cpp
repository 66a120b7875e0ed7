// SPDX-License-Identifier: MIT
// The Qt backend's windows: handles and records, the objects standing for
// windows, message dispatch, window state, timers, icons and metrics.
#include <QApplication>
#include <QFrame>
#include <QScreen>

#include "afxqt.h"
#include "afxqtimpl.h"

namespace afx::qt {

// Each COLORREF pixel becomes an opaque ARGB pixel, and a pixel the mask marks transparent gets
// alpha 0. Both arrays are read row by row at y*width+x: in a 32-pixel-wide icon, pixel (3,2) is
// entry 67. Both must hold width*height entries.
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

// The set lives for the whole program, across applications.
QSet<QWidget*>& LiveWindows() {
  static QSet<QWidget*> live;
  return live;
}

// The pointer is looked up in LiveWindows before dynamic_cast, so a destroyed widget's pointer is
// never dereferenced. A live widget that is not an AfxWindow also yields null.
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

// Only a child QFrame loses its border here. A top-level window's frame is outside the widget, so
// its whole rect is client area.
QRect ClientRect(QWidget* widget) {
  if (auto* frame = qobject_cast<QFrame*>(widget); frame != nullptr && !widget->isWindow()) {
    return frame->contentsRect();
  }
  return widget->rect();
}

// A RECT's right and bottom edges are exclusive, but a QRect's corner points are inclusive, hence
// the -1. RECT{10,20,30,40} becomes a 20x20 QRect at (10,20), and a RECT with right == left gives
// width 0.
QRect ToQRect(const RECT& rect) {
  return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

void SendToWindow(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam) {
  ::SendMessage(HandleOf(widget), message, wParam, lParam);
}

}  // namespace afx::qt

namespace afx::qt {
namespace {

// These are the only events InputFilter drops for a disabled window; paints, timers and the rest
// still reach it.
bool IsInputEvent(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
      return true;
    default:
      return false;
  }
}

// Drops the input meant for a disabled window or any of its controls. The
// window of a control is its dialog; a modal dialog owned by a disabled
// window is a window of its own and keeps its input.
class InputFilter : public QObject {
 protected:
  // Installed on the application, so it sees every object's events; events for non-widgets pass
  // untouched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Activation is checked before input, so a disabled window can still hand it on. Returning
    // false lets the activation itself proceed.
    if (event->type() == QEvent::WindowActivate && widget->isWindow()) {
      PassOnActivation(widget);
      return false;
    }
    if (!IsInputEvent(event->type())) return false;
    // window() is the top-level widget, so a control's input is judged by its dialog's flag. A
    // modal dialog is its own window, checks its own flag, and keeps its input.
    const WindowRecord* record = RecordOf(HandleOf(widget->window()));
    return record != nullptr && record->windowDisabled;
  }

 private:
  // A disabled window that becomes active (a closing popup menu gives the
  // activation back to it) hands it on to its modal dialog, as Windows
  // activates the owner's enabled popup instead.
  static void PassOnActivation(QWidget* window) {
    const WindowRecord* record = RecordOf(HandleOf(window));
    if (record == nullptr || !record->windowDisabled) return;
    // Only the first visible, modal, live direct child window is chosen.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isWindow() && child->isVisible() && child->isModal() &&
          LiveWindows().contains(child)) {
        QPointer<QWidget> dialog = child;
        // The call is queued so it runs after the activation now in progress has finished. The
        // QPointer check covers a dialog destroyed or hidden before then.
        QMetaObject::invokeMethod(
            child,
            [dialog] {
              if (dialog != nullptr && dialog->isVisible()) dialog->activateWindow();
            },
            Qt::QueuedConnection);
        return;
      }
    }
  }
};

}  // namespace

void InstallInputFilter() {
  // Owned by the application: a new application gets a new filter.
  static QPointer<InputFilter> filter;
  // Without an application nothing is installed. Once the application is destroyed, its child
  // filter goes with it and the QPointer turns null, so a later application gets a fresh filter.
  if (filter != nullptr || QCoreApplication::instance() == nullptr) return;
  filter = new InputFilter;
  filter->setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(filter);
}

}  // namespace afx::qt

QWidget* AfxQtWidget(HWND hWnd) { return afx::qt::WidgetOf(hWnd); }

// Null for null, for widgets the framework did not make, and for destroyed ones.
HWND AfxQtHandle(QWidget* widget) {
  return widget != nullptr && afx::qt::LiveWindows().contains(widget) ? afx::qt::HandleOf(widget)
                                                                      : nullptr;
}

namespace afx {

using namespace afx::qt;

// WM_DESTROY and WM_NCDESTROY go out while the handle is still live, so their handlers can still
// reach the window. The timers are killed next, so no WM_TIMER follows.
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

// The program's attached object comes first. Otherwise a CWnd is made on first use and kept in the
// record, so repeated calls return the same object until the window is destroyed.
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

// The record is cleared only when it still holds this object, so detaching an old object leaves a
// newer attachment in place.
void BackendDetachObject(HWND window, CWnd* object) {
  if (WindowRecord* record = RecordOf(window); record != nullptr && record->attached == object) {
    record->attached = nullptr;
  }
}

// Dialogs go to their attached object's WindowProc, and to 0 when none is attached. Every other
// kind goes to ControlMessage.
LRESULT CallWindowObject(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecord* record = RecordOf(window);
  if (record == nullptr) return 0;
  if (record->kind == Kind::Dialog) {
    CWnd* object = record->attached;
    return object != nullptr ? object->WindowProc(message, wParam, lParam) : 0;
  }
  return ControlMessage(window, message, wParam, lParam);
}

// Only live direct children are searched. With duplicate ids, the first in Qt's child order wins.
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
  // Dialogs and gone handles give 0.
  return record != nullptr && record->kind != Kind::Dialog ? record->id : 0;
}

void BackendEnable(HWND window, bool enable) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return;
  // Child controls use Qt's own enabling, which does grey them.
  if (!widget->isWindow()) {
    widget->setEnabled(enable);
    return;
  }
  // Windows disables a window without changing how its controls look, so a
  // window is not disabled in Qt's way (which greys every child and moves
  // the focus away): the input filter drops what a person sends to it.
  if (!enable && !record->windowDisabled) {
    InstallInputFilter();
    record->savedFocus = widget->focusWidget();
  }
  const bool wasDisabled = record->windowDisabled;
  record->windowDisabled = !enable;
  // Enabled again, it gives the focus back to the control that had it.
  if (enable && wasDisabled && record->savedFocus != nullptr && record->savedFocus->isEnabled()) {
    record->savedFocus->setFocus(Qt::OtherFocusReason);
    record->savedFocus = nullptr;
  }
}

bool BackendIsEnabled(HWND window) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr) return false;
  // A top-level window answers from its flag. A control answers from Qt, which also counts a
  // Qt-disabled parent.
  if (widget->isWindow() && record != nullptr && record->windowDisabled) return false;
  // A control inside a disabled window keeps its own state, as on Windows.
  return widget->isEnabled();
}

bool BackendIsVisible(HWND window) {
  QWidget* widget = WidgetOf(window);
  return widget != nullptr && widget->isVisible();
}

void BackendShowWindow(HWND window, int nCmdShow) {
  // Any nonzero command shows the window and SW_HIDE (0) hides it. Minimised or maximised variants
  // are not told apart.
  if (QWidget* widget = WidgetOf(window)) widget->setVisible(nCmdShow != 0);
}

bool BackendIsIconic(HWND window) {
  QWidget* widget = WidgetOf(window);
  return widget != nullptr && widget->isMinimized();
}

void HostMinimize(HWND window, bool minimize) {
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
  // The client rect always starts at 0,0; only its size comes from ClientRect.
  return RECT{0, 0, client.width(), client.height()};
}

RECT BackendWindowRect(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return RECT{0, 0, 0, 0};
  // Screen coordinates. A child has no frame, so its own area is mapped to the screen.
  const QRect frame = widget->isWindow() ? widget->frameGeometry()
                                         : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
  // QRect's right() and bottom() are inclusive; +1 gives the RECT's exclusive edges.
  return RECT{frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1};
}

void BackendMoveWindow(HWND window, const RECT& rect) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  const QRect wanted = ToQRect(rect);
  if (!widget->isWindow()) {
    // A child's rect is in its parent's coordinates and has no frame to allow for.
    widget->setGeometry(wanted);
    return;
  }
  // move() places the frame; the size Qt sets is the client area's. A
  // moved window is not placed by Qt again when shown (Qt::WA_Moved).
  const QRect frame = widget->frameGeometry();
  const QRect client = widget->geometry();
  widget->move(wanted.topLeft());
  // The frame's extra size is taken off the wanted size. With a 400x300 frame around a 390x270
  // client, and 500x400 wanted, the client becomes 490x370.
  const QSize size(wanted.width() - (frame.width() - client.width()),
                   wanted.height() - (frame.height() - client.height()));
  if (size != client.size()) widget->resize(size);
}

HWND BackendOwner(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr || !widget->isWindow()) return nullptr;
  // A top-level window's owner is its parent widget, when the framework made it. A child or a gone
  // handle has none.
  return AfxQtHandle(widget->parentWidget());
}

RECT BackendWorkArea(HWND window) {
  QWidget* widget = WidgetOf(window);
  // The window's own screen, or the primary screen for a gone handle. availableGeometry leaves out
  // the desktop's panels.
  QScreen* screen = widget != nullptr ? widget->screen() : QApplication::primaryScreen();
  if (screen == nullptr) return RECT{0, 0, 0, 0};
  const QRect area = screen->availableGeometry();
  return RECT{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
}

void BackendSetFocus(HWND window) {
  if (QWidget* widget = WidgetOf(window)) widget->setFocus(Qt::OtherFocusReason);
}

void HostPassActivation(HWND from, HWND to) {
  QWidget* source = WidgetOf(from);
  QWidget* target = WidgetOf(to);
  // The dialog may already be hidden, leaving no window active.
  QWidget* active = QApplication::activeWindow();
  // Activation moves only when no window is active or the source still is, so a window the user
  // has turned to keeps it.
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
    // repaint() paints before returning; update() schedules one paint from the event loop.
    widget->repaint();
  } else {
    widget->update();
  }
}

bool BackendSetTimer(HWND window, UINT_PTR id, UINT milliseconds) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return false;
  // Setting an id that is already running replaces its timer, as SetTimer does.
  if (auto found = record->timers.find(id); found != record->timers.end()) {
    widget->killTimer(found->second);
    record->timers.erase(found);
  }
  const int qtId = widget->startTimer(static_cast<int>(milliseconds), Qt::PreciseTimer);
  // startTimer returns 0 on failure. The old timer is already gone by then, so the id is left
  // unregistered.
  if (qtId == 0) return false;
  record->timers[id] = qtId;
  return true;
}

bool BackendKillTimer(HWND window, UINT_PTR id) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return false;
  auto found = record->timers.find(id);
  // An unknown id returns false and changes nothing.
  if (found == record->timers.end()) return false;
  widget->killTimer(found->second);
  record->timers.erase(found);
  return true;
}

HICON HostSetIcon(HWND window, HICON icon, bool big) {
  QWidget* widget = WidgetOf(window);
  WindowRecord* record = RecordOf(window);
  if (widget == nullptr || record == nullptr) return nullptr;
  HICON& slot = big ? record->bigIcon : record->smallIcon;
  HICON previous = slot;
  slot = icon;
  QIcon qicon;
  // Both icons go into one QIcon, so the window system can pick a size. Null or unknown handles
  // are skipped, and the previous handle of the slot that changed is returned.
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

int HostSystemMetric(int index) {
  switch (index) {
    // Icon size is fixed at 32; the screen size comes from the primary screen's full geometry. 0
    // is returned when there is no screen and for any other index.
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
