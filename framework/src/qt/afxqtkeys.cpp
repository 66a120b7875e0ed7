// The Qt backend's keys: a dialog and its controls take keys as the
// Windows dialog manager treats them.
#include <QKeyEvent>
#include <algorithm>
#include <vector>

#include "afxdlgnav.h"
#include "afxqtimpl.h"

namespace afx::qt {

// Keys as the dialog manager treats them, for the dialog and each control.
bool AfxDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Keys inside a popup (a dropped list) are the popup's own.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->window() == this &&
        HandleKey(widget, static_cast<QKeyEvent*>(event))) {
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void AfxDialog::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(this, event)) QDialog::keyPressEvent(event);
}

// The control a focus widget belongs to (a combo box's edit field
// belongs to the combo box).
QWidget* AfxDialog::ControlOf(QWidget* widget) {
  while (widget != nullptr && !LiveWindows().contains(widget)) widget = widget->parentWidget();
  return widget;
}

int AfxDialog::DefaultCommandId() const {
  for (QWidget* child : findChildren<QWidget*>()) {
    if (auto* window = dynamic_cast<AfxWindow*>(child);
        window != nullptr && window->record.kind == Kind::PushButton &&
        (window->record.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
      return window->record.id;
    }
  }
  return IDOK;
}

bool AfxDialog::HandleKey(QWidget* target, QKeyEvent* event) {
  const Qt::KeyboardModifiers modifiers =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  const HWND self = HandleOf(this);
  switch (event->key()) {
    case Qt::Key_Escape: {
      if (modifiers != Qt::NoModifier) return false;
      HWND cancel = afx::BackendGetDlgItem(self, IDCANCEL);
      ::SendMessage(self, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    reinterpret_cast<LPARAM>(cancel));
      return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      if (modifiers != Qt::NoModifier) return false;
      QWidget* control = ControlOf(target);
      auto* window = dynamic_cast<AfxWindow*>(control);
      if (window != nullptr && control != this && window->record.kind == Kind::PushButton) {
        // Enter presses the push button that has the focus.
        ::SendMessage(self, WM_COMMAND,
                      MAKEWPARAM(static_cast<WORD>(window->record.id), BN_CLICKED),
                      reinterpret_cast<LPARAM>(HandleOf(control)));
        return true;
      }
      const int id = DefaultCommandId();
      ::SendMessage(self, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                    reinterpret_cast<LPARAM>(afx::BackendGetDlgItem(self, id)));
      return true;
    }
    case Qt::Key_F1: {
      if (modifiers != Qt::NoModifier) return false;
      // Help goes to the main window, whichever dialog has the key.
      CWnd* main = AfxGetMainWnd();
      HWND target_window = main != nullptr && main->m_hWnd != nullptr ? main->m_hWnd : self;
      ::SendMessage(target_window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
      return true;
    }
    case Qt::Key_Space:
      if (modifiers != Qt::AltModifier) return false;
      ::SendMessage(self, WM_SYSCOMMAND, SC_KEYMENU, ' ');
      return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
      if (modifiers != Qt::NoModifier) return false;
      return MoveInGroup(ControlOf(target),
                         event->key() == Qt::Key_Left || event->key() == Qt::Key_Up);
    default:
      return false;
  }
}

// Arrow keys on a button or check box move the focus within its group,
// as the dialog manager does; edits and lists keep their arrows.
bool AfxDialog::MoveInGroup(QWidget* control, bool previous) {
  auto* window = dynamic_cast<AfxWindow*>(control);
  if (window == nullptr || control == this ||
      (window->record.kind != Kind::PushButton && window->record.kind != Kind::CheckBox)) {
    return false;
  }
  std::vector<QWidget*> controls;
  for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* each = dynamic_cast<AfxWindow*>(child);
    if (each != nullptr && LiveWindows().contains(child) && each->record.templateIndex >= 0) {
      controls.push_back(child);
    }
  }
  auto indexOf = [](QWidget* w) { return dynamic_cast<AfxWindow*>(w)->record.templateIndex; };
  std::sort(controls.begin(), controls.end(),
            [&](QWidget* a, QWidget* b) { return indexOf(a) < indexOf(b); });
  std::vector<afx::NavControl> nav;
  size_t current = controls.size();
  for (size_t i = 0; i < controls.size(); ++i) {
    QWidget* each = controls[i];
    if (each == control) current = i;
    nav.push_back(afx::NavControl{
        (dynamic_cast<AfxWindow*>(each)->record.style & WS_GROUP) != 0,
        each->isEnabled() && !each->isHidden() && each->focusPolicy() != Qt::NoFocus});
  }
  const size_t next = afx::NextGroupControl(nav, current, previous);
  if (next < controls.size() && next != current) controls[next]->setFocus(Qt::TabFocusReason);
  return true;
}

}  // namespace afx::qt
