// SPDX-License-Identifier: MIT
// The Qt backend's message box.
#include <QMessageBox>

#include "afxqtimpl.h"

namespace afx {

using namespace afx::qt;

// Only MB_OKCANCEL gets a Cancel button; any other type shows OK alone. The icon bits are mapped
// case by case, and any other value shows no icon. The result is IDCANCEL only when Cancel ends
// the box, and IDOK otherwise.
int BackendMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  QWidget* parent = WidgetOf(owner);
  // An owner that is gone or not visible is dropped, so the box opens without a parent.
  if (parent != nullptr && !parent->isVisible()) parent = nullptr;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONEXCLAMATION:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONASTERISK:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  const bool okCancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  QMessageBox box(icon, QString::fromUtf8(caption), QString::fromUtf8(text),
                  okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok, parent);
  // Escape, and closing the box from its title bar, press this button, so they return IDCANCEL for
  // OK/Cancel and IDOK otherwise.
  box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
  return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

}  // namespace afx
