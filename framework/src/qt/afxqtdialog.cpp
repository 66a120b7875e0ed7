// SPDX-License-Identifier: MIT
// The Qt backend's dialogs: windows and controls from a template, shown,
// run modal and ended; close, context menu and paint as messages.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <algorithm>

#include "afxqtimpl.h"

namespace afx::qt {

void AfxDialog::contextMenuEvent(QContextMenuEvent* event) {
  // Only clicks that no control took arrive here.
  const QPoint at = event->globalPos();
  SendToWindow(this, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(HandleOf(this)),
               MAKELPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y())));
}

void AfxDialog::closeEvent(QCloseEvent* event) {
  // The close button is the system menu's close command.
  event->ignore();
  SendToWindow(this, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void AfxDialog::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  record.painting = true;
  SendToWindow(this, WM_PAINT, 0, 0);
  record.painting = false;
  PaintQueuedOps(this, record, event->region());
}

namespace {

QFont DialogFont(const AFX_DLGFONT& font, int dpi) {
  QFont qfont;
  QStringList families;
  const QString face = QString::fromUtf8(font.typeface != nullptr ? font.typeface : "");
  // The Windows Song face is served by AR PL UMing on this platform.
  if (face == QStringLiteral("宋体") || face.compare("SimSun", Qt::CaseInsensitive) == 0 ||
      face.compare("MS Shell Dlg", Qt::CaseInsensitive) == 0 || face.isEmpty()) {
    families << QStringLiteral("AR PL UMing CN") << QStringLiteral("AR PL UMing");
  } else {
    families << face << QStringLiteral("AR PL UMing CN") << QStringLiteral("AR PL UMing");
  }
  qfont.setFamilies(families);
  qfont.setPixelSize(MulDiv(font.pointSize != 0 ? font.pointSize : 9, dpi, 72));
  qfont.setWeight(font.weight >= 600 ? QFont::Bold : QFont::Normal);
  qfont.setItalic(font.italic != 0);
  qfont.setStyleStrategy(QFont::PreferMatch);
  return qfont;
}

}  // namespace

}  // namespace afx::qt

namespace afx {

using namespace afx::qt;

HWND HostCreateDialogWindow(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent) {
  QWidget* parentWidget = WidgetOf(parent);
  auto* widget = new AfxDialog(parentWidget);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if ((dlgTemplate.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if ((dlgTemplate.style & WS_SYSMENU) != 0) {
    flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  if ((dlgTemplate.style & WS_MINIMIZEBOX) != 0) flags |= Qt::WindowMinimizeButtonHint;
  if ((dlgTemplate.style & WS_MAXIMIZEBOX) != 0) flags |= Qt::WindowMaximizeButtonHint;
  widget->setWindowFlags(flags);
  widget->setWindowTitle(
      QString::fromUtf8(dlgTemplate.caption != nullptr ? dlgTemplate.caption : ""));
  widget->setSizeGripEnabled(false);

  const int dpi =
      widget->screen() != nullptr ? qRound(widget->screen()->logicalDotsPerInchY()) : 96;
  const QFont font = DialogFont(dlgTemplate.font, dpi);
  widget->setFont(font);
  const QFontMetrics metrics(font);
  WindowRecord& record = widget->record;
  record.kind = Kind::Dialog;
  record.id = static_cast<int>(dlgTemplate.id);
  record.style = dlgTemplate.style;
  record.exStyle = dlgTemplate.exStyle;
  record.attached = dialog;
  record.baseUnits = BaseUnitsFromMetrics(
      metrics.horizontalAdvance(
          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")),
      metrics.height());
  const RECT client = MapDialogUnits(RECT{0, 0, dlgTemplate.cx, dlgTemplate.cy}, record.baseUnits);
  // Where the template puts it, as Windows' dialog manager does: from the
  // owner's client area, or the screen's corner. The core centres it after
  // WM_INITDIALOG where that is the rule; Qt places it no more.
  const RECT origin = MapDialogUnits(RECT{dlgTemplate.x, dlgTemplate.y, 0, 0}, record.baseUnits);
  const QPoint ownerClient =
      parentWidget != nullptr ? parentWidget->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  widget->move(ownerClient + QPoint(origin.left, origin.top));
  // A modal frame without a sizing border: the size is fixed.
  if ((dlgTemplate.style & WS_THICKFRAME) == 0) {
    widget->setFixedSize(client.right, client.bottom);
  } else {
    widget->resize(client.right, client.bottom);
  }
  LiveWindows().insert(widget);
  return HandleOf(widget);
}

void HostCreateControls(HWND dialog, const AFX_DLGTEMPLATE& dlgTemplate) {
  QWidget* dialogWidget = WidgetOf(dialog);
  WindowRecord* dialogRecord = RecordOf(dialog);
  if (dialogWidget == nullptr || dialogRecord == nullptr) return;
  auto* filterOwner = static_cast<AfxDialog*>(dialogWidget);
  QWidget* previousTabStop = nullptr;
  for (size_t i = 0; i < dlgTemplate.itemCount; ++i) {
    const AFX_DLGITEM& item = dlgTemplate.items[i];
    WindowRecord* record = nullptr;
    QWidget* control = CreateControl(item, dialogWidget, record);
    record->id = item.id;
    record->templateIndex = static_cast<int>(i);
    // Found by its control id, as GetDlgItem finds it.
    if (item.id != IDC_STATIC) control->setObjectName(QString::number(item.id));
    record->style = item.style;
    record->exStyle = item.exStyle;
    control->setFont(dialogWidget->font());
    // As Windows' dialog manager places controls: the position and the size
    // are mapped each on its own.
    const RECT mapped = MapDialogUnits(RECT{item.x, item.y, item.cx, item.cy},
                                       dialogRecord->baseUnits);  // x, y, cx, cy
    RECT rect{mapped.left, mapped.top, mapped.left + mapped.right, mapped.top + mapped.bottom};
    if (record->kind == Kind::ComboBox) {
      // The template height is the dropped list's; the field keeps its own.
      const int fieldHeight = control->sizeHint().height();
      record->dropHeight = std::max(0, static_cast<int>(rect.bottom - rect.top) - fieldHeight);
      rect.bottom = rect.top + fieldHeight;
    }
    control->setGeometry(
        QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1)));
    // An icon control takes the size of its icon, whatever the template says.
    if (auto* label = qobject_cast<QLabel*>(control);
        label != nullptr && (item.style & SS_TYPEMASK) == SS_ICON && !label->pixmap().isNull()) {
      control->resize(label->pixmap().size());
    }
    control->setEnabled((item.style & WS_DISABLED) == 0);
    control->setVisible((item.style & WS_VISIBLE) != 0);

    const bool tabStop = (item.style & WS_TABSTOP) != 0;
    if (record->kind == Kind::Static) {
      control->setFocusPolicy(Qt::NoFocus);
    } else {
      control->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (tabStop) {
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, control);
      previousTabStop = control;
    }

    control->installEventFilter(filterOwner);
    if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit()) {
      combo->lineEdit()->installEventFilter(filterOwner);
    }

    const HWND handle = HandleOf(control);
    const WORD id = static_cast<WORD>(item.id);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // Only a person's click notifies; SetCheck and the like do not.
      QObject::connect(button, &QAbstractButton::clicked, dialogWidget, [dialog, id, handle] {
        ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(handle));
      });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
      QObject::connect(combo, &QComboBox::activated, dialogWidget, [dialog, id, handle](int) {
        ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                      reinterpret_cast<LPARAM>(handle));
      });
    }
    LiveWindows().insert(control);
  }
  // The window system's window exists from here on (not before WM_CREATE,
  // which may still end the program), so that its frame is known when the
  // core centres the dialog after WM_INITDIALOG, before it is shown.
  dialogWidget->winId();
}

void HostShowDialog(HWND dialog, bool focusFirstTabStop, bool modal) {
  QWidget* widget = WidgetOf(dialog);
  if (widget == nullptr) return;
  if (focusFirstTabStop) {
    // The first control in tab order that takes the keyboard.
    const std::vector<QWidget*> controls = DialogControls(widget);
    const std::size_t first = NextTabStop(DescribeControls(controls), kNoControl, false);
    if (first != kNoControl) controls[first]->setFocus(Qt::TabFocusReason);
  }
  if (!modal) widget->show();
}

int HostRunModal(HWND dialog) {
  auto* widget = static_cast<QDialog*>(WidgetOf(dialog));
  WindowRecord* record = RecordOf(dialog);
  if (widget == nullptr || record == nullptr) return -1;
  if (record->ended) return record->result;  // ended before it was shown
  widget->setWindowModality(Qt::ApplicationModal);
  widget->exec();
  return record->result;
}

void HostEndModal(HWND dialog, int result) {
  auto* widget = static_cast<QDialog*>(WidgetOf(dialog));
  WindowRecord* record = RecordOf(dialog);
  if (widget == nullptr || record == nullptr) return;
  record->ended = true;
  record->result = result;
  widget->done(result);
}

BaseUnits BackendDialogBaseUnits(HWND dialog) {
  WindowRecord* record = RecordOf(dialog);
  return record != nullptr ? record->baseUnits : BaseUnits{0, 0};
}

}  // namespace afx
