// SPDX-License-Identifier: MIT
// The Qt backend's controls: widgets for the template's window classes,
// the messages a control handles itself, and control texts.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "afxqtimpl.h"

namespace afx::qt {

namespace {

// Keeps record.dropped in step with the open list, which CB_GETDROPPEDSTATE reports, and sizes the
// list's window from record.dropHeight, which HostCreateControls derives from the template height.
class AfxComboBox : public AfxWidget<QComboBox> {
 public:
  using AfxWidget<QComboBox>::AfxWidget;

  void showPopup() override {
    record.dropped = true;
    QComboBox::showPopup();
    // The dropped list is as tall as the template says, like the original.
    if (QWidget* popup = view()->window(); popup != this && record.dropHeight > 0) {
      // The list's window is skipped when it is the combo itself; a dropHeight of 0 leaves Qt's
      // own height.
      popup->setFixedHeight(record.dropHeight);
    }
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    // The flag is cleared only after the base class has closed the list, just as showPopup sets it
    // before the list opens.
    record.dropped = false;
  }
};

}  // namespace

// Matches the window class name without regard to case, and hands back through record the new
// widget's own record with its kind set. The caller fills in id, style and geometry. A class it
// does not know gets a plain QWidget of Kind::Other.
QWidget* CreateControl(const AFX_DLGITEM& item, QWidget* parent, WindowRecord*& record) {
  const QString cls = QString::fromUtf8(item.windowClass);
  // An icon control's "text" is the icon's resource id (MAKEINTRESOURCE).
  const bool textIsId = reinterpret_cast<uintptr_t>(item.text) < 0x10000u;
  // Such a value is an integer, not a pointer, so it is never read as text. For example, resource
  // id 101 gives the value 101, which is below 0x10000, so the text is "".
  const QString text = QString::fromUtf8(textIsId ? "" : item.text);
  if (cls.compare("Button", Qt::CaseInsensitive) == 0) {
    const DWORD type = item.style & BS_TYPEMASK;
    // Only these two types become check boxes; any other button type becomes a push button.
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      auto* box = new AfxWidget<QCheckBox>(text, parent);
      record = &box->record;
      record->kind = Kind::CheckBox;
      return box;
    }
    auto* button = new AfxWidget<QPushButton>(text, parent);
    // With auto-default off, focus on another button never makes it the default; only
    // BS_DEFPUSHBUTTON is the default.
    button->setAutoDefault(false);
    button->setDefault(type == BS_DEFPUSHBUTTON);
    record = &button->record;
    record->kind = Kind::PushButton;
    return button;
  }
  if (cls.compare("Edit", Qt::CaseInsensitive) == 0) {
    auto* edit = new AfxWidget<QLineEdit>(text, parent);
    edit->setReadOnly((item.style & ES_READONLY) != 0);
    if (edit->isReadOnly()) {
      // A read-only edit shows the dialog's background, not a field's.
      QPalette palette = edit->palette();
      palette.setColor(QPalette::Base, palette.color(QPalette::Window));
      edit->setPalette(palette);
    }
    edit->setFrame((item.style & WS_BORDER) != 0 || (item.exStyle & WS_EX_CLIENTEDGE) != 0);
    record = &edit->record;
    record->kind = Kind::Edit;
    return edit;
  }
  if (cls.compare("ComboBox", Qt::CaseInsensitive) == 0) {
    auto* combo = new AfxComboBox(parent);
    // Only CBS_DROPDOWN gets an editable field; any other combo type is a fixed list.
    combo->setEditable((item.style & CBS_TYPEMASK) == CBS_DROPDOWN);
    combo->setInsertPolicy(QComboBox::NoInsert);
    if (QLineEdit* field = combo->lineEdit()) {
      // Typed text is only text: it neither completes to an item nor picks
      // one when the field is left (Tab, Enter, a click elsewhere). Only
      // choosing from the list (click, arrow keys, the dropped list)
      // changes the selection and notifies.
      combo->setCompleter(nullptr);
      // Cuts QComboBox's own connections from the field, which would otherwise act on the typed
      // text when editing finishes or Return is pressed.
      QObject::disconnect(field, &QLineEdit::editingFinished, combo, nullptr);
      QObject::disconnect(field, &QLineEdit::returnPressed, combo, nullptr);
    }
    record = &combo->record;
    record->kind = Kind::ComboBox;
    return combo;
  }
  if (cls.compare("Static", Qt::CaseInsensitive) == 0) {
    auto* label = new AfxWidget<QLabel>(parent);
    if ((item.style & SS_TYPEMASK) == SS_ICON) {
      // The id comes back out of the text pointer; if the icon does not load, the label stays
      // empty.
      const auto iconId = static_cast<UINT>(reinterpret_cast<uintptr_t>(item.text));
      if (const afx::IconImage* icon = afx::IconFromHandle(afx::LoadIconResource(iconId))) {
        label->setPixmap(QPixmap::fromImage(ToQImage(*icon)));
      }
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
      label->setText(text);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
    }
    // A modal frame takes precedence over the static and client edges.
    if ((item.exStyle & WS_EX_DLGMODALFRAME) != 0) {
      label->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    } else if ((item.exStyle & (WS_EX_STATICEDGE | WS_EX_CLIENTEDGE)) != 0) {
      label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    record = &label->record;
    record->kind = Kind::Static;
    return label;
  }
  auto* other = new AfxWidget<QWidget>(parent);
  record = &other->record;
  record->kind = Kind::Other;
  return other;
}

}  // namespace afx::qt

namespace afx {

using namespace afx::qt;

// Returns 0 for an unknown handle and for any message not listed here. CB_ messages sent to a
// widget that is not a combo return CB_ERR.
LRESULT qt::ControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = WidgetOf(control);
  WindowRecord* record = RecordOf(control);
  if (widget == nullptr || record == nullptr) return 0;
  auto* button = qobject_cast<QAbstractButton*>(widget);
  auto* combo = qobject_cast<QComboBox*>(widget);
  switch (message) {
    case WM_SETTEXT:
      HostSetText(control, reinterpret_cast<LPCTSTR>(lParam));
      return TRUE;
    case BM_GETCHECK:
      // A widget that is not a button always reads as unchecked.
      return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (button != nullptr) {
        // Makes a push button checkable so that it can hold the state. Any wParam other than
        // BST_CHECKED unchecks it.
        button->setCheckable(true);
        button->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    case CB_ADDSTRING: {
      if (combo == nullptr) return CB_ERR;
      const char* text = reinterpret_cast<LPCTSTR>(lParam);
      if (text == nullptr) text = "";
      int index = combo->count();
      // With CBS_SORT the position comes from the current item texts, not the end of the list.
      if ((record->style & CBS_SORT) != 0) {
        std::vector<std::string> items;
        for (int i = 0; i < combo->count(); ++i) {
          items.push_back(combo->itemText(i).toUtf8().toStdString());
        }
        index = static_cast<int>(SortedInsertIndex(items, text));
      }
      const int current = combo->currentIndex();
      combo->insertItem(index, QString::fromUtf8(text));
      // Adding items never changes the selection (a fresh list has none).
      combo->setCurrentIndex(SelectionAfterInsert(current, index));
      return index;
    }
    case CB_GETCOUNT:
      return combo != nullptr ? combo->count() : CB_ERR;
    case CB_GETCURSEL:
      return combo != nullptr && combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
    case CB_SETCURSEL: {
      if (combo == nullptr) return CB_ERR;
      // Going through intptr_t turns a WPARAM of -1 into -1, so it falls into the out-of-range
      // branch.
      const auto index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= combo->count()) {
        // An out-of-range index, -1 among them, clears both the selection and the editable text,
        // then returns CB_ERR.
        combo->setCurrentIndex(-1);
        if (combo->lineEdit() != nullptr) combo->lineEdit()->clear();
        return CB_ERR;
      }
      combo->setCurrentIndex(index);
      return index;
    }
    case CB_GETDROPPEDSTATE:
      return record->dropped ? TRUE : FALSE;
    default:
      return 0;
  }
}

// Picks the target by widget type: a top-level window gets its title, and a combo that is not
// editable ignores the text. A null text is treated as empty.
void HostSetText(HWND window, const char* text) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return;
  const QString value = QString::fromUtf8(text != nullptr ? text : "");
  if (widget->isWindow()) {
    widget->setWindowTitle(value);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    // The panel sets the same text ten times a second; redrawing an
    // unchanged edit would only cost CPU.
    if (edit->text() == value) return;
    edit->setText(value);
    // Puts the cursor at the start so that the beginning of a long text is the part shown.
    edit->setCursorPosition(0);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget);
             combo != nullptr && combo->isEditable()) {
    combo->setEditText(value);
  }
}

// Reads by the same widget types as HostSetText. A combo gives its current text, and any other
// widget gives an empty string.
std::string BackendGetText(HWND window) {
  QWidget* widget = WidgetOf(window);
  if (widget == nullptr) return {};
  QString value;
  if (widget->isWindow()) {
    value = widget->windowTitle();
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    value = edit->text();
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    value = label->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    value = button->text();
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    value = combo->currentText();
  }
  return value.toUtf8().toStdString();
}

}  // namespace afx
