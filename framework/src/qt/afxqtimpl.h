// SPDX-License-Identifier: MIT
// afxqtimpl.h - what the Qt backend's files share: the record kept for each
// window, the widget classes the windows are made of, and small helpers.
#ifndef AFXQTIMPL_H
#define AFXQTIMPL_H

#include <QDialog>
#include <QHideEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QTimerEvent>
#include <QWidget>
#include <map>
#include <memory>
#include <vector>

#include "afxbackend.h"
#include "afxdlgmgr.h"
#include "afxemulated.h"

namespace afx::qt {

inline QColor ToQColor(COLORREF colour) {
  return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

// An icon's picture with its mask as alpha.
QImage ToQImage(const afx::IconImage& icon);

enum class Kind { Dialog, PushButton, CheckBox, Edit, Static, ComboBox, Other };

// What the framework knows about each window it created.
struct WindowRecord {
  Kind kind = Kind::Other;
  int id = 0;
  int templateIndex = -1;  // place in the dialog template: creation and tab order
  DWORD style = 0;
  DWORD exStyle = 0;
  CWnd* attached = nullptr;        // the program's object (dialog, DDX member)
  std::unique_ptr<CWnd> owned;     // stand-in object for GetDlgItem
  std::map<UINT_PTR, int> timers;  // timer id -> Qt timer id
  // Direct drawing waiting for the next paint, at most one operation per
  // rectangle; and what earlier paints left on the screen since.
  std::vector<afx::DrawOp> pending;
  std::vector<afx::DrawOp> shown;
  bool painting = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  std::unique_ptr<afx::MenuState> systemMenu;
  bool movingWithKeys = false;  // inside the keyboard move of SC_MOVE
  // A top-level window disabled by the program (EnableWindow) or for its
  // modal dialog: input to it is dropped, its controls keep their look.
  bool windowDisabled = false;
  QPointer<QWidget> savedFocus;  // a disabled window's focus, given back on enabling
  afx::BaseUnits baseUnits{0, 0};
  int dropHeight = 0;
  bool dropped = false;
  bool ended = false;
  int result = 0;
};

// Every window made here and not destroyed yet: a handle is a QWidget
// pointer, valid while it is in this set.
QSet<QWidget*>& LiveWindows();

class AfxWindow {
 public:
  virtual ~AfxWindow() = default;
  WindowRecord record;
};

// The record and the widget behind a handle; null when it is gone.
WindowRecord* RecordOf(HWND hWnd);
QWidget* WidgetOf(HWND hWnd);
inline HWND HandleOf(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// The client area: inside a frame, the whole widget otherwise.
QRect ClientRect(QWidget* widget);
QRect ToQRect(const RECT& rect);

void SendToWindow(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam);

// Installs, once, the application's filter that drops the input meant for
// a disabled window (BackendEnable).
void InstallInputFilter();

// Direct drawing (afxqtdraw.cpp): applies operations now, inside a paint.
void ApplyOps(QWidget* widget, const std::vector<afx::DrawOp>& ops);
// The queued drawing, in a paint of `region`.
void PaintQueuedOps(QWidget* widget, WindowRecord& record, const QRegion& region);

// Every framework widget: a Qt widget with the framework's record, window
// timers and direct drawing.
template <class Base>
class AfxWidget : public Base, public AfxWindow {
 public:
  using Base::Base;

 protected:
  void paintEvent(QPaintEvent* event) override {
    Base::paintEvent(event);
    PaintQueuedOps(this, record, event->region());
  }

  void hideEvent(QHideEvent* event) override {
    // What was on the screen is not any more.
    record.shown.clear();
    Base::hideEvent(event);
  }

  void timerEvent(QTimerEvent* event) override {
    for (const auto& [id, qtId] : record.timers) {
      if (qtId == event->timerId()) {
        SendToWindow(this, WM_TIMER, id, 0);
        return;
      }
    }
    Base::timerEvent(event);
  }
};

// A dialog: the dialog manager's keys (afxqtkeys.cpp) for itself and, as
// their event filter, for its controls; close, context menu and paint as
// messages (afxqtdialog.cpp).
class AfxDialog : public AfxWidget<QDialog> {
 public:
  using AfxWidget<QDialog>::AfxWidget;

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static QWidget* ControlOf(QWidget* widget);
  bool HandleKey(QWidget* target, QKeyEvent* event);
};

// The dialog manager's name for a Qt key (afxqtkeys.cpp); DlgKey::Other
// for a key it has no rule for.
DlgKey DlgKeyOf(int qtKey);

// The dialog's controls in template order, and as the dialog manager's
// rules see them (afxqtkeys.cpp).
std::vector<QWidget*> DialogControls(QWidget* dialog);
std::vector<DlgControl> DescribeControls(const std::vector<QWidget*>& controls);

// The messages a control handles itself, as Windows' controls do
// (afxqtcontrols.cpp); CallWindowObject hands a control's messages here.
// Returns 0 for anything else and for a handle that is gone.
//   WM_SETTEXT         as HostSetText; TRUE
//   BM_GETCHECK        BST_CHECKED or BST_UNCHECKED
//   BM_SETCHECK        checks (wParam BST_CHECKED) or clears; notifies nothing
//   CB_ADDSTRING       appends lParam (UTF-8), or with CBS_SORT inserts it
//                      after the items that sort before or equal to it
//                      (afxdlgmgr.h); the selection stays on its item; the
//                      index, CB_ERR when not a combo box
//   CB_GETCOUNT        the number of items
//   CB_GETCURSEL       the selected index, CB_ERR for none
//   CB_SETCURSEL       selects wParam; out of range clears the selection
//                      and the field and returns CB_ERR; notifies nothing
//   CB_GETDROPPEDSTATE TRUE while the list is dropped
LRESULT ControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

// A control of the template's class, style and text (afxqtcontrols.cpp);
// `record` is set to its record.
QWidget* CreateControl(const AFX_DLGITEM& item, QWidget* parent, WindowRecord*& record);

}  // namespace afx::qt

#endif  // AFXQTIMPL_H
