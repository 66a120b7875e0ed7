// SPDX-License-Identifier: MIT
// The Qt backend's keys: a dialog and its controls take keys as the
// Windows dialog manager treats them. The rules are afxdlgmgr's; this file
// describes the dialog's widgets to it and carries out its answer.
#include <QKeyEvent>
#include <algorithm>
#include <vector>

#include "afxdlgmgr.h"
#include "afxqtimpl.h"

namespace afx::qt {

DlgKey DlgKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return DlgKey::Tab;
    case Qt::Key_Escape:
      return DlgKey::Escape;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return DlgKey::Enter;
    case Qt::Key_F1:
      return DlgKey::F1;
    case Qt::Key_F4:
      return DlgKey::F4;
    case Qt::Key_Space:
      return DlgKey::Space;
    case Qt::Key_Left:
      return DlgKey::Left;
    case Qt::Key_Up:
      return DlgKey::Up;
    case Qt::Key_Right:
      return DlgKey::Right;
    case Qt::Key_Down:
      return DlgKey::Down;
    default:
      return DlgKey::Other;
  }
}

namespace {

DlgControlKind KindOf(Kind kind) {
  switch (kind) {
    case Kind::PushButton:
      return DlgControlKind::PushButton;
    case Kind::CheckBox:
      return DlgControlKind::CheckBox;
    case Kind::Edit:
      return DlgControlKind::Edit;
    case Kind::ComboBox:
      return DlgControlKind::ComboBox;
    case Kind::Static:
      return DlgControlKind::Static;
    case Kind::Dialog:
    case Kind::Other:
      break;
  }
  return DlgControlKind::Other;
}

}  // namespace

std::vector<QWidget*> DialogControls(QWidget* dialog) {
  std::vector<QWidget*> controls;
  for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    auto* each = dynamic_cast<AfxWindow*>(child);
    if (each != nullptr && LiveWindows().contains(child) && each->record.templateIndex >= 0) {
      controls.push_back(child);
    }
  }
  auto indexOf = [](QWidget* w) { return dynamic_cast<AfxWindow*>(w)->record.templateIndex; };
  std::sort(controls.begin(), controls.end(),
            [&](QWidget* a, QWidget* b) { return indexOf(a) < indexOf(b); });
  return controls;
}

std::vector<DlgControl> DescribeControls(const std::vector<QWidget*>& controls) {
  std::vector<DlgControl> described;
  described.reserve(controls.size());
  for (QWidget* control : controls) {
    const WindowRecord& record = dynamic_cast<AfxWindow*>(control)->record;
    // Hidden, not invisible: a dialog not shown yet has its controls'
    // visibility as the template says.
    described.push_back(DlgControl{KindOf(record.kind), record.id, record.style,
                                   control->isEnabled(), !control->isHidden()});
  }
  return described;
}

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

bool AfxDialog::HandleKey(QWidget* target, QKeyEvent* event) {
  const DlgKey key = DlgKeyOf(event->key());
  if (key == DlgKey::Other) return false;
  const Qt::KeyboardModifiers held = event->modifiers();
  const DlgModifiers modifiers{(held & Qt::ShiftModifier) != 0 || event->key() == Qt::Key_Backtab,
                               (held & Qt::ControlModifier) != 0, (held & Qt::AltModifier) != 0};
  const std::vector<QWidget*> controls = DialogControls(this);
  const auto found = std::find(controls.begin(), controls.end(), ControlOf(target));
  const std::size_t focused =
      found != controls.end() ? static_cast<std::size_t>(found - controls.begin()) : kNoControl;
  const DlgKeyAction action = DialogKey(DescribeControls(controls), focused, key, modifiers);

  const HWND self = HandleOf(this);
  switch (action.kind) {
    case DlgKeyAction::Kind::PassOn:
      return false;
    case DlgKeyAction::Kind::Nothing:
      return true;
    case DlgKeyAction::Kind::Command: {
      const HWND from =
          action.control < controls.size() ? HandleOf(controls[action.control]) : nullptr;
      ::SendMessage(self, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(action.commandId), BN_CLICKED),
                    reinterpret_cast<LPARAM>(from));
      return true;
    }
    case DlgKeyAction::Kind::Focus:
      if (action.control < controls.size() && action.control != focused) {
        controls[action.control]->setFocus(Qt::TabFocusReason);
      }
      return true;
    case DlgKeyAction::Kind::Help: {
      // Help goes to the main window, whichever dialog has the key.
      CWnd* main = AfxGetMainWnd();
      const HWND to = main != nullptr && main->m_hWnd != nullptr ? main->m_hWnd : self;
      ::SendMessage(to, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(ID_HELP), 0), 0);
      return true;
    }
    case DlgKeyAction::Kind::SystemMenu:
      ::SendMessage(self, WM_SYSCOMMAND, SC_KEYMENU, ' ');
      return true;
    case DlgKeyAction::Kind::Close:
      ::SendMessage(self, WM_SYSCOMMAND, SC_CLOSE, 0);
      return true;
  }
  return false;
}

}  // namespace afx::qt
