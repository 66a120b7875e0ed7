// The Qt backend: dialogs and controls from templates, keys as the Windows
// dialog manager treats them, window timers, direct drawing, message boxes.
#include "afxqt.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QHideEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTimerEvent>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "afxbackend.h"
#include "afxdlgnav.h"

namespace {

QColor ToQColor(COLORREF colour) {
  return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour));
}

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
  QPointer<QWidget> savedFocus;  // a disabled window's focus, given back on enabling
  afx::BaseUnits baseUnits{0, 0};
  int dropHeight = 0;
  bool dropped = false;
  bool ended = false;
  int result = 0;
};

QSet<QWidget*>& LiveWindows() {
  static QSet<QWidget*> live;
  return live;
}

class AfxWindow {
 public:
  virtual ~AfxWindow() = default;
  WindowRecord record;
};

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

HWND HandleOf(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// The client area: inside a frame, the whole widget otherwise.
QRect ClientRect(QWidget* widget) {
  if (auto* frame = qobject_cast<QFrame*>(widget); frame != nullptr && !widget->isWindow()) {
    return frame->contentsRect();
  }
  return widget->rect();
}

QRect ToQRect(const RECT& rect) {
  return QRect(QPoint(rect.left, rect.top), QPoint(rect.right - 1, rect.bottom - 1));
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameOp(const afx::DrawOp& a, const afx::DrawOp& b) {
  return a.kind == b.kind && SameRect(a.rect, b.rect) &&
         (a.kind == afx::DrawOp::Kind::Fill ? a.colour == b.colour : a.icon == b.icon);
}

// What an operation can change, in widget coordinates: drawing is clipped
// to the client area.
QRect OpArea(QWidget* widget, const afx::DrawOp& op) {
  const QRect client = ClientRect(widget);
  return ToQRect(op.rect).translated(client.topLeft()) & client;
}

void ApplyOps(QWidget* widget, const std::vector<afx::DrawOp>& ops) {
  if (ops.empty()) return;
  QPainter painter(widget);
  const QRect client = ClientRect(widget);
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  for (const afx::DrawOp& op : ops) {
    if (op.kind == afx::DrawOp::Kind::Fill) {
      painter.fillRect(ToQRect(op.rect), ToQColor(op.colour));
    } else if (const afx::IconImage* icon = afx::IconFromHandle(op.icon); icon != nullptr) {
      const QRect target(op.rect.left, op.rect.top, op.rect.right - op.rect.left,
                         op.rect.bottom - op.rect.top);
      painter.drawImage(target, ToQImage(*icon));
    }
  }
}

// Queues direct drawing for the window's next paint. An operation that is
// already on the screen, with nothing queued over it, changes no pixel and
// is dropped. A fill hides every queued operation inside its rectangle, and
// an icon drawn twice at one place looks as drawn once, so those queued
// operations go. A window that is not being painted (minimised, unmapped)
// thus holds no more than its next frame needs however long it stays so
// (one operation per rectangle for the panel's lamps), and a tick that
// changes nothing redraws nothing.
void QueueOps(QWidget* widget, WindowRecord& record, const std::vector<afx::DrawOp>& ops) {
  QRegion dirty;
  for (const afx::DrawOp& op : ops) {
    const QRect area = OpArea(widget, op);
    if (area.isEmpty()) continue;  // outside the client area: changes nothing
    const bool covered = std::any_of(
        record.pending.begin(), record.pending.end(),
        [&](const afx::DrawOp& queued) { return OpArea(widget, queued).intersects(area); });
    const bool onScreen = std::any_of(record.shown.begin(), record.shown.end(),
                                      [&](const afx::DrawOp& done) { return SameOp(done, op); });
    if (onScreen && !covered) continue;
    std::erase_if(record.pending, [&](const afx::DrawOp& queued) {
      return op.kind == afx::DrawOp::Kind::Fill ? area.contains(OpArea(widget, queued))
                                                : SameOp(queued, op);
    });
    record.pending.push_back(op);
    dirty += area;
  }
  // Only the rectangles drawn on are repainted, in one paint after the
  // handler returns to the event loop.
  if (!dirty.isEmpty()) widget->update(dirty);
}

// The queued drawing, in a paint of `region`: whatever the paint covers was
// painted over, so what was shown there is gone; queued operations the
// region holds whole are on the screen now, the others wait for the paint
// their own update asked for.
void PaintQueuedOps(QWidget* widget, WindowRecord& record, const QRegion& region) {
  std::erase_if(record.shown,
                [&](const afx::DrawOp& done) { return region.intersects(OpArea(widget, done)); });
  if (record.pending.empty()) return;
  ApplyOps(widget, record.pending);
  std::vector<afx::DrawOp> waiting;
  for (const afx::DrawOp& op : record.pending) {
    if (QRegion(OpArea(widget, op)).subtracted(region).isEmpty()) {
      std::erase_if(record.shown,
                    [&](const afx::DrawOp& done) { return SameRect(done.rect, op.rect); });
      record.shown.push_back(op);
    } else {
      waiting.push_back(op);
    }
  }
  record.pending.swap(waiting);
}

void SendToWindow(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam) {
  ::SendMessage(HandleOf(widget), message, wParam, lParam);
}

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

class AfxComboBox : public AfxWidget<QComboBox> {
 public:
  using AfxWidget<QComboBox>::AfxWidget;

  void showPopup() override {
    record.dropped = true;
    QComboBox::showPopup();
    // The dropped list is as tall as the template says, like the original.
    if (QWidget* popup = view()->window(); popup != this && record.dropHeight > 0) {
      popup->setFixedHeight(record.dropHeight);
    }
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    record.dropped = false;
  }
};

class AfxDialog : public AfxWidget<QDialog> {
 public:
  using AfxWidget<QDialog>::AfxWidget;

  // Keys as the dialog manager treats them, for the dialog and each control.
  bool eventFilter(QObject* watched, QEvent* event) override {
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

  void keyPressEvent(QKeyEvent* event) override {
    if (!HandleKey(this, event)) QDialog::keyPressEvent(event);
  }

  void contextMenuEvent(QContextMenuEvent* event) override {
    // Only clicks that no control took arrive here.
    const QPoint at = event->globalPos();
    SendToWindow(this, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(HandleOf(this)),
                 MAKELPARAM(static_cast<WORD>(at.x()), static_cast<WORD>(at.y())));
  }

  void closeEvent(QCloseEvent* event) override {
    // The close button is the system menu's close command.
    event->ignore();
    SendToWindow(this, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  void paintEvent(QPaintEvent* event) override {
    QDialog::paintEvent(event);
    record.painting = true;
    SendToWindow(this, WM_PAINT, 0, 0);
    record.painting = false;
    PaintQueuedOps(this, record, event->region());
  }

 private:
  // The control a focus widget belongs to (a combo box's edit field
  // belongs to the combo box).
  static QWidget* ControlOf(QWidget* widget) {
    while (widget != nullptr && !LiveWindows().contains(widget)) widget = widget->parentWidget();
    return widget;
  }

  int DefaultCommandId() const {
    for (QWidget* child : findChildren<QWidget*>()) {
      if (auto* window = dynamic_cast<AfxWindow*>(child);
          window != nullptr && window->record.kind == Kind::PushButton &&
          (window->record.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
        return window->record.id;
      }
    }
    return IDOK;
  }

  bool HandleKey(QWidget* target, QKeyEvent* event) {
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
  bool MoveInGroup(QWidget* control, bool previous) {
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
};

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

QWidget* CreateControl(const AFX_DLGITEM& item, QWidget* parent, WindowRecord*& record) {
  const QString cls = QString::fromUtf8(item.windowClass);
  // An icon control's "text" is the icon's resource id (MAKEINTRESOURCE).
  const bool textIsId = reinterpret_cast<uintptr_t>(item.text) < 0x10000u;
  const QString text = QString::fromUtf8(textIsId ? "" : item.text);
  if (cls.compare("Button", Qt::CaseInsensitive) == 0) {
    const DWORD type = item.style & BS_TYPEMASK;
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX) {
      auto* box = new AfxWidget<QCheckBox>(text, parent);
      record = &box->record;
      record->kind = Kind::CheckBox;
      return box;
    }
    auto* button = new AfxWidget<QPushButton>(text, parent);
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
    combo->setEditable((item.style & CBS_TYPEMASK) == CBS_DROPDOWN);
    combo->setInsertPolicy(QComboBox::NoInsert);
    if (QLineEdit* field = combo->lineEdit()) {
      // Typed text is only text: it neither completes to an item nor picks
      // one when the field is left (Tab, Enter, a click elsewhere). Only
      // choosing from the list (click, arrow keys, the dropped list)
      // changes the selection and notifies.
      combo->setCompleter(nullptr);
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

// The locale of a Windows language id (LANGID) a program's resources carry;
// the system's for one this does not know.
QLocale LocaleOfLanguage(WORD language) {
  static const std::map<WORD, const char*> kLocales = {
      {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0c04, "zh_HK"}, {0x0409, "en_US"},
      {0x0809, "en_GB"}, {0x0407, "de_DE"}, {0x040c, "fr_FR"}, {0x0411, "ja_JP"},
      {0x0412, "ko_KR"}, {0x0419, "ru_RU"}, {0x040a, "es_ES"}, {0x0410, "it_IT"},
  };
  const auto found = kLocales.find(language);
  return found != kLocales.end() ? QLocale(QString::fromLatin1(found->second)) : QLocale::system();
}

// The framework's standard texts (message box buttons, an edit's context
// menu) speak the language of the program's resources, as they would on a
// Windows of that language: Qt's own translations for that locale, when
// installed. Without a version resource the system's language is used.
void LoadStandardTexts() {
  const AFX_VERSIONINFO* version = AfxFindVersionInfo();
  const QLocale locale =
      version != nullptr ? LocaleOfLanguage(version->language) : QLocale::system();
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
  } else {
    delete translator;  // English, Qt's own texts
  }
}

}  // namespace

// ------------------------------------------------------------ entry points
void AfxQtInitApplication() {
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")); style != nullptr) {
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
  }
  LoadStandardTexts();
  // Windows end by their own modal loops, never by the last one closing.
  QApplication::setQuitOnLastWindowClosed(false);
}

QWidget* AfxQtWidget(HWND hWnd) { return WidgetOf(hWnd); }

std::size_t AfxQtQueuedDrawing(HWND hWnd) {
  WindowRecord* record = RecordOf(hWnd);
  return record != nullptr ? record->pending.size() : 0;
}
HWND AfxQtHandle(QWidget* widget) {
  return widget != nullptr && LiveWindows().contains(widget) ? HandleOf(widget) : nullptr;
}

int CWinApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

namespace afx {

HWND BackendCreateDialog(CDialog* dialog, const AFX_DLGTEMPLATE& dlgTemplate, HWND parent) {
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
  // A window has its own enabled state: an owner disabled for a modal
  // dialog does not disable the dialog (Qt would pass it on to children).
  widget->setEnabled(true);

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
  // A modal frame without a sizing border: the size is fixed.
  if ((dlgTemplate.style & WS_THICKFRAME) == 0) {
    widget->setFixedSize(client.right, client.bottom);
  } else {
    widget->resize(client.right, client.bottom);
  }
  LiveWindows().insert(widget);
  return HandleOf(widget);
}

void BackendCreateControls(HWND dialog, const AFX_DLGTEMPLATE& dlgTemplate) {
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
    RECT rect = MapDialogUnits(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy},
                               dialogRecord->baseUnits);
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
}

void BackendShowDialog(HWND dialog, bool focusFirstTabStop, bool modal) {
  QWidget* widget = WidgetOf(dialog);
  if (widget == nullptr) return;
  if (focusFirstTabStop) {
    // The first control in tab order that takes the keyboard.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (LiveWindows().contains(child) && (child->focusPolicy() & Qt::TabFocus) != 0 &&
          child->isEnabled() && !child->isHidden()) {
        child->setFocus(Qt::TabFocusReason);
        break;
      }
    }
  }
  if (!modal) widget->show();
}

int BackendRunModal(HWND dialog) {
  auto* widget = static_cast<QDialog*>(WidgetOf(dialog));
  WindowRecord* record = RecordOf(dialog);
  if (widget == nullptr || record == nullptr) return -1;
  if (record->ended) return record->result;  // ended before it was shown
  widget->setWindowModality(Qt::ApplicationModal);
  widget->exec();
  return record->result;
}

void BackendEndModal(HWND dialog, int result) {
  auto* widget = static_cast<QDialog*>(WidgetOf(dialog));
  WindowRecord* record = RecordOf(dialog);
  if (widget == nullptr || record == nullptr) return;
  record->ended = true;
  record->result = result;
  widget->done(result);
}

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

LRESULT BackendControlMessage(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* widget = WidgetOf(control);
  WindowRecord* record = RecordOf(control);
  if (widget == nullptr || record == nullptr) return 0;
  auto* button = qobject_cast<QAbstractButton*>(widget);
  auto* combo = qobject_cast<QComboBox*>(widget);
  switch (message) {
    case WM_SETTEXT:
      BackendSetText(control, reinterpret_cast<LPCTSTR>(lParam));
      return TRUE;
    case BM_GETCHECK:
      return button != nullptr && button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      if (button != nullptr) {
        button->setCheckable(true);
        button->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    case CB_ADDSTRING: {
      if (combo == nullptr) return CB_ERR;
      const QString text = QString::fromUtf8(reinterpret_cast<LPCTSTR>(lParam));
      int index = combo->count();
      if ((record->style & CBS_SORT) != 0) {
        index = 0;
        while (index < combo->count() &&
               QString::compare(combo->itemText(index), text, Qt::CaseInsensitive) <= 0) {
          ++index;
        }
      }
      const int current = combo->currentIndex();
      combo->insertItem(index, text);
      // Adding items never changes the selection (a fresh list has none).
      combo->setCurrentIndex(current < 0 ? -1 : (index <= current ? current + 1 : current));
      return index;
    }
    case CB_GETCOUNT:
      return combo != nullptr ? combo->count() : CB_ERR;
    case CB_GETCURSEL:
      return combo != nullptr && combo->currentIndex() >= 0 ? combo->currentIndex() : CB_ERR;
    case CB_SETCURSEL: {
      if (combo == nullptr) return CB_ERR;
      const auto index = static_cast<int>(static_cast<intptr_t>(wParam));
      if (index < 0 || index >= combo->count()) {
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

void BackendSetText(HWND window, const char* text) {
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

BaseUnits BackendDialogBaseUnits(HWND dialog) {
  WindowRecord* record = RecordOf(dialog);
  return record != nullptr ? record->baseUnits : BaseUnits{0, 0};
}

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

bool BackendOpenUrl(const std::string& url) {
  // The desktop's opener, with the URL as its one argument: no shell.
  return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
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

void BackendFlushDC(DCState& dc) {
  QWidget* widget = WidgetOf(dc.target);
  WindowRecord* record = RecordOf(dc.target);
  if (widget == nullptr || record == nullptr || dc.ops.empty()) return;
  if (dc.paint && record->painting) {
    // Inside the window's own paint handling: draw now.
    ApplyOps(widget, dc.ops);
    return;
  }
  if (!widget->isVisible()) return;  // drawing on a hidden window shows nothing
  QueueOps(widget, *record, dc.ops);
}

void BackendEraseBackground(DCState& dc) {
  QWidget* widget = WidgetOf(dc.target);
  if (widget == nullptr) return;
  const QRect client = ClientRect(widget);
  const QColor background = widget->palette().color(QPalette::Window);
  dc.ops.push_back(DrawOp{DrawOp::Kind::Fill, RECT{0, 0, client.width(), client.height()},
                          RGB(background.red(), background.green(), background.blue()), nullptr});
}

int BackendMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
  QWidget* parent = WidgetOf(owner);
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
  box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
  return box.exec() == QMessageBox::Cancel ? IDCANCEL : IDOK;
}

}  // namespace afx
