// The framework with a dialog of its own: dialog units, message maps,
// notifications, keys, timers, direct drawing, message boxes, help routing.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afxbackend.h"
#include "afxhooks.h"
#include "afxqt.h"
#include "afxwin.h"
#include "runtime_dir.h"

namespace {

// Builds a small resource script (one dialog template with eight controls, combo-box strings, a
// string, a 2 x 2 XPM icon and a help topic) and drives the framework through dialogs whose
// message-map handlers append tags to a log. CBaseTestDlg and CTestDlg chain their maps so the
// tests can see which entry wins, and CPaintTestDlg draws from its paint handler. The
// FrameworkDialog fixture gives each test a modeless dialog that is active, and destroys it at
// teardown. Helpers run a dialog modally with an action inside its loop, send keys to whatever
// holds the keyboard, read screen pixels after flushing pending updates, and act on the next popup
// menu.
constexpr UINT IDD_TEST = 200;
constexpr UINT IDS_TEST = 201;
constexpr UINT IDI_TEST = 210;
constexpr int IDC_PUSH = 300;
constexpr int IDC_CHECK = 301;
constexpr int IDC_LIST = 302;
constexpr int IDC_TEXT = 303;
constexpr int IDC_LAMP = 304;
constexpr int IDC_ICON = 305;

// Coordinates are in dialog units, and template order sets the tab order. The focus test expects
// Push, Check, the list, the text and then Cancel. The two LTEXT statics and the icon have no
// WS_TABSTOP, so Tab skips them. The lamp's WS_EX_DLGMODALFRAME gives it a frame outside its
// client area, which the drawing test relies on.
const AFX_DLGITEM kTestControls[] = {
    PUSHBUTTON("Push", IDC_PUSH, 10, 10, 50, 14),
    CONTROL("Check", IDC_CHECK, "Button", BS_AUTOCHECKBOX | WS_TABSTOP, 10, 30, 60, 10),
    COMBOBOX(IDC_LIST, 10, 45, 40, 60, CBS_DROPDOWN | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
    EDITTEXT(IDC_TEXT, 80, 10, 60, 14, ES_AUTOHSCROLL | ES_READONLY),
    LTEXT("", IDC_LAMP, 80, 30, 8, 8, 0, WS_EX_DLGMODALFRAME),
    LTEXT("通道", IDC_STATIC, 80, 45, 30, 8),
    PUSHBUTTON("Cancel", IDCANCEL, 140, 100, 50, 14),
    ICON(IDI_TEST, IDC_ICON, 150, 30, 20, 20),
};
// The layout test maps exactly this 200 x 120 rectangle with the font's base units and compares
// the result with the widget's size. Changing cx, cy or the font therefore moves every pixel
// position the tests compute. The test also expects the resolved font family to contain UMing.
const AFX_DLGTEMPLATE kTestDialog = {
    .id = IDD_TEST,
    .x = 0,
    .y = 0,
    .cx = 200,
    .cy = 120,
    .style = DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU,
    .exStyle = 0,
    .caption = "测试",
    .font = FONT(9, "宋体"),
    .items = kTestControls,
    .itemCount = std::size(kTestControls),
};
// The resource script takes an array of template pointers plus a count. The count passed below is
// 1.
const AFX_DLGTEMPLATE* const kTestDialogs[] = {&kTestDialog};
// The strings are added in the order b, a, c. Because the combo has CBS_SORT, it ends up holding
// a, b, c. This is why the notification test sees three items, and why adding "bb" returns index
// 2.
const AFX_DLGINIT kTestInit[] = {
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "b"},
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "a"},
    {IDD_TEST, IDC_LIST, CB_ADDSTRING, "c"},
};
// The %d is stored unformatted: the resources test expects LoadString to return this text
// literally.
const AFX_STRINGRES kTestStrings[] = {{IDS_TEST, "测试 %d"}};
// The resources test expects this icon's pixels, row by row, to be red, green, green, red. The
// paint test and the icon-control test both rely on that checkerboard.
const char* const kTestIconXpm[] = {"2 2 2 1", "r c #FF0000", "g c #00FF00", "rg", "gr"};
const AFX_ICONRES kTestIcons[] = {{IDI_TEST, kTestIconXpm}};
// Links the dialog's help context, HID_BASE_RESOURCE + IDD_TEST, to the anchor name the help URL
// must end with. HelpTree::Put writes a page element with the same id.
const AFX_HELPTOPIC kTestHelpTopics[] = {{HID_BASE_RESOURCE + IDD_TEST, "HIDD_TEST"}};
// The fields are positional, each array followed by its count. Reordering them would pair an array
// with the wrong count.
const AFX_RESOURCES kTestResources = {
    kTestDialogs,    1, kTestInit, std::size(kTestInit), kTestStrings, 1, kTestIcons, 1, nullptr,
    kTestHelpTopics, 1,
};
// LoadString, LoadIcon, Create(IDD_TEST), the DLGINIT strings and help-topic lookup all read from
// the script handed over here.
AFX_RESOURCE_SCRIPT(kTestResources);

// The single global application object. Its ID_HELP entry routes F1 to CWinApp::OnHelp. The help
// test temporarily changes its m_pMainWnd and m_pszHelpFilePath and then restores them.
class CTestApp : public CWinApp {
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()
CTestApp theTestApp;

// A base dialog and a derived one, each with its own map.
class CBaseTestDlg : public CDialog {
 public:
  CBaseTestDlg() : CDialog(IDD_TEST) {}
  // Handlers append tags here. Most tests only check that a tag is present. The creation,
  // notification and system-menu tests check exact positions, so the order in which handlers run
  // matters.
  std::vector<std::string> log;

 protected:
  // The derived map also has ON_WM_TIMER. Its entry is found first, so this handler is never
  // reached from a CTestDlg, and the tests check that "base-timer" is never logged.
  afx_msg void OnTimer(UINT_PTR) { log.push_back("base-timer"); }
  // Only this base map handles IDC_PUSH, so a push click on a CTestDlg lands here. Enter on the
  // focused push button also arrives here without closing the dialog.
  afx_msg void OnPush() { log.push_back("base-push"); }
  // Shadowed by CTestDlg's own IDC_CHECK entry, so a click on a CTestDlg's check box logs
  // "check=…" instead.
  afx_msg void OnCheckBase() { log.push_back("base-check"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseTestDlg, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_PUSH, OnPush)
ON_BN_CLICKED(IDC_CHECK, OnCheckBase)
END_MESSAGE_MAP()

class CTestDlg : public CBaseTestDlg {
 public:
  // Bound to their controls by DDX_Control during the exchange that runs at initialisation. Until
  // then, GetCheck and GetCurSel on them have no window to read.
  CButton m_check;
  CComboBox m_list;
  // When set, OnCreate returns -1, which aborts creation: DoModal returns -1 and "init" is never
  // logged.
  bool failCreate = false;
  // Counts save-direction exchanges. The closing test expects 1 after IDOK, because the default
  // OnOK saves data first, and 0 after any cancel.
  int saves = 0;
  // Reading an id that has never ticked through operator[] inserts a zero entry and yields 0. The
  // timer test's first wait relies on this.
  std::map<UINT_PTR, int> ticks;

  // Both directions bind the two controls, but only the save direction, m_bSaveAndValidate, is
  // counted.
  void DoDataExchange(CDataExchange* pDX) override {
    CBaseTestDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CHECK, m_check);
    DDX_Control(pDX, IDC_LIST, m_list);
    if (pDX->m_bSaveAndValidate) ++saves;
  }
  // "init" is logged before the base runs, so it always follows the "create …" entry and precedes
  // anything the base initialisation triggers.
  BOOL OnInitDialog() override {
    log.push_back("init");
    return CBaseTestDlg::OnInitDialog();
  }
  void OnOK() override {
    log.push_back("ok");
    CBaseTestDlg::OnOK();
  }
  void OnCancel() override {
    log.push_back("cancel");
    CBaseTestDlg::OnCancel();
  }

 protected:
  // The base runs first, and a -1 from it is passed straight through. The logged state records
  // that at creation the window is not yet visible and IDC_PUSH does not exist yet; the creation
  // test expects exactly "create visible=0 controls=0".
  afx_msg int OnCreate(LPCREATESTRUCT cs) {
    if (CBaseTestDlg::OnCreate(cs) == -1) return -1;
    log.push_back(std::string("create visible=") + (IsWindowVisible() ? "1" : "0") +
                  " controls=" + (GetDlgItem(IDC_PUSH) != nullptr ? "1" : "0"));
    return failCreate ? -1 : 0;
  }
  // Counts per id, so the timer test can show that a killed timer stops while the other keeps
  // going.
  afx_msg void OnTimer(UINT_PTR id) {
    ++ticks[id];
    log.push_back("timer");
  }
  // Runs after the click has toggled the box, so it logs the new state. Starting unchecked, one
  // click logs "check=1".
  afx_msg void OnCheck() { log.push_back("check=" + std::to_string(m_check.GetCheck())); }
  afx_msg void OnListChange() { log.push_back("list=" + std::to_string(m_list.GetCurSel())); }
  // Logs the command first, then passes it to the base so standard commands such as SC_MINIMIZE
  // still act. An appended system-menu item with id 0x0010 logs "syscommand=16".
  afx_msg void OnSysCommand(UINT nID, LPARAM lParam) {
    log.push_back("syscommand=" + std::to_string(nID));
    CBaseTestDlg::OnSysCommand(nID, lParam);
  }
  DECLARE_MESSAGE_MAP()
};
// Ids this map does not list, such as IDC_PUSH, fall through to CBaseTestDlg's map.
BEGIN_MESSAGE_MAP(CTestDlg, CBaseTestDlg)
ON_WM_CREATE()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_BN_CLICKED(IDC_CHECK, OnCheck)
ON_CBN_SELCHANGE(IDC_LIST, OnListChange)
END_MESSAGE_MAP()

bool Logged(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}

// The id must name an existing control, since the result of GetDlgItem is dereferenced without a
// check.
QWidget* Control(CWnd& dialog, int id) { return AfxQtWidget(dialog.GetDlgItem(id)->m_hWnd); }

// Reads the colour on screen at a point given in the widget's own coordinates.
QColor PixelAt(QWidget* widget, QPoint local) {
  QWidget* top = widget->window();
  // Direct drawing reaches the screen with the window's pending update:
  // deliver just that (no timers, no input) before reading pixels.
  QCoreApplication::sendPostedEvents(top, QEvent::UpdateRequest);
  // Grabs the whole top-level window and converts the local point to that window's coordinates
  // with mapTo, so frames and children are included in the image.
  const QImage image = top->screen()->grabWindow(top->winId()).toImage();
  return image.pixelColor(widget->mapTo(top, local));
}

// Runs the dialog modally; `action` runs inside the modal loop once the
// dialog is up. A dialog the action fails to end is ended with -2 after a
// while, so a fault fails the test instead of hanging it.
INT_PTR RunModal(CTestDlg& dialog, const std::function<void(QWidget*)>& action) {
  // A zero-delay shot fires once DoModal's loop is processing events. It waits, with qWaitFor's
  // default timeout, until the dialog's widget exists, is visible and is active. If that never
  // happens the action is skipped and the guard ends the dialog.
  QTimer::singleShot(0, [&] {
    QWidget* widget = nullptr;
    (void)QTest::qWaitFor([&] {
      widget = AfxQtWidget(dialog.m_hWnd);
      return widget != nullptr && widget->isVisible() && widget->isActiveWindow();
    });
    if (widget != nullptr) action(widget);
  });
  // The guard lives on this stack frame until DoModal returns. After 10000 ms it ends a dialog
  // that is still up with -2, which no expected result matches.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (dialog.m_hWnd != nullptr) dialog.EndDialog(-2);
  });
  guard.start(10000);
  // DoModal blocks while its loop runs both the action shot and the guard.
  return dialog.DoModal();
}

// A key press and release delivered at once to whatever has the keyboard:
// an open popup's focus widget, else the focus widget.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // A popup that is open takes keys before the focused widget does. This is how Escape or Up
  // reaches a system menu or a dropped list.
  QWidget* target = QApplication::activePopupWidget();
  if (target != nullptr && target->focusWidget() != nullptr) target = target->focusWidget();
  if (target == nullptr) target = QApplication::focusWidget();
  // A failed ASSERT here returns from PressKey only. The calling test carries on with its failure
  // already recorded.
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, key, modifiers);
}

// A modeless test dialog, up and active.
class FrameworkDialog : public ::testing::Test {
 protected:
  // Create shows the dialog modelessly. Waiting for it to become active makes focus and key tests
  // start from a known state.
  void SetUp() override {
    ASSERT_TRUE(dialog.Create(IDD_TEST));
    widget = AfxQtWidget(dialog.m_hWnd);
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
  }
  // Destroys the window before the member dialog object goes away.
  void TearDown() override { dialog.DestroyWindow(); }
  CTestDlg dialog;
  QWidget* widget = nullptr;
};

// ------------------------------------------------------------ dialog units
TEST(DialogUnits, BaseUnitsAndRoundingFollowWindows) {
  // Song 9 pt at 96 dpi: 52 letters 312 px wide, 12 px high -> 6 x 12.
  EXPECT_EQ(afx::BaseUnitsFromMetrics(312, 12).x, 6);
  // The expectations match averaging the 52-letter width over 26 pairs and halving with rounding:
  // 364 / 26 = 14, and (14 + 1) / 2 = 7.
  EXPECT_EQ(afx::BaseUnitsFromMetrics(364, 14).x, 7);
  EXPECT_EQ(afx::BaseUnitsFromMetrics(337, 13).x, 6);  // 337/26 = 12 -> 6
  struct Case {
    RECT units;
    afx::BaseUnits base;
    RECT pixels;
  } cases[] = {
      {{0, 0, 160, 173}, {6, 12}, {0, 0, 240, 260}},        // the panel's client area
      {{57, 152, 107, 166}, {6, 12}, {86, 228, 161, 249}},  // 85.5 -> 86, 160.5 -> 161
      {{1, 3, 2, 5}, {7, 13}, {2, 5, 4, 8}},                // 1.75 -> 2, 4.875 -> 5
  };
  for (const Case& c : cases) {
    // The expected values follow x * base.x / 4 and y * base.y / 8, rounded half up. For example,
    // 173 * 12 / 8 = 259.5 -> 260, and in the last case 2 * 7 / 4 = 3.5 -> 4 while 5 * 13 / 8 =
    // 8.125 -> 8.
    const RECT got = afx::MapDialogUnits(c.units, c.base);
    EXPECT_EQ(got.left, c.pixels.left);
    EXPECT_EQ(got.top, c.pixels.top);
    EXPECT_EQ(got.right, c.pixels.right);
    EXPECT_EQ(got.bottom, c.pixels.bottom);
  }
  // -3 * 6 / 4 = -4.5, which goes to -5. A zero divisor gives -1 rather than trapping.
  EXPECT_EQ(MulDiv(-3, 6, 4), -5);  // half away from zero, as Windows rounds
  EXPECT_EQ(MulDiv(5, 6, 0), -1);
}

TEST_F(FrameworkDialog, LaysOutControlsWithTheDialogFontsBaseUnits) {
  // The base units are computed from the font the dialog widget actually uses, so the test holds
  // whichever installed face resolves the template's font.
  const QFont font = widget->font();
  EXPECT_TRUE(QFontInfo(font).family().contains("UMing")) << QFontInfo(font).family().toStdString();
  EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x901A)));  // 通
  const QFontMetrics metrics(font);
  const afx::BaseUnits base = afx::BaseUnitsFromMetrics(
      metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
      metrics.height());
  ASSERT_GT(base.x, 0);
  const RECT client = afx::MapDialogUnits(RECT{0, 0, 200, 120}, base);
  // The client area must be exactly 200 x 120 dialog units converted with those base units.
  EXPECT_EQ(widget->size(), QSize(client.right, client.bottom));
  for (const AFX_DLGITEM& item : kTestControls) {
    // A combo box's template height is its dropped list's; an icon control
    // takes its icon's size.
    if (item.id == IDC_STATIC || item.id == IDC_LIST || item.id == IDC_ICON) continue;
    CRect rect(item.x, item.y, item.x + item.cx, item.y + item.cy);
    // Going through the dialog's own MapDialogRect checks that it uses the same base units as the
    // layout.
    dialog.MapDialogRect(rect);
    EXPECT_EQ(Control(dialog, item.id)->geometry(),
              QRect(rect.left, rect.top, rect.Width(), rect.Height()))
        << item.id;
  }
}

// ----------------------------------------------------- creation and maps
TEST(DialogCreation, CreateRunsBeforeControlsAndInitialisation) {
  CTestDlg dialog;
  // Escape, pressed inside the modal loop, ends the dialog with IDCANCEL once creation has
  // finished, so the log can be inspected afterwards.
  const INT_PTR result = RunModal(dialog, [](QWidget*) { PressKey(Qt::Key_Escape); });
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_GE(dialog.log.size(), 2u);
  EXPECT_EQ(dialog.log[0], "create visible=0 controls=0");
  EXPECT_EQ(dialog.log[1], "init");
}

TEST(DialogCreation, FailedCreateShowsNothingAndReturnsMinusOne) {
  CTestDlg dialog;
  dialog.failCreate = true;
  // With OnCreate failing, DoModal must return -1 without showing anything or leaving a window
  // handle.
  EXPECT_EQ(dialog.DoModal(), -1);
  EXPECT_FALSE(Logged(dialog.log, "init"));
  EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(FrameworkDialog, FocusStartsOnTheFirstTabStopAndTabFollowsTemplateOrder) {
  // Focus arrives asynchronously after activation, so the test waits for it rather than checking
  // straight away.
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return QApplication::focusWidget() == Control(dialog, IDC_PUSH); }));
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Control(dialog, IDC_CHECK));
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDC_LIST);
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDC_TEXT);
  // Past the statics to the last tab stop, then around the dialog.
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDCANCEL);
  PressKey(Qt::Key_Tab);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDC_PUSH);
  // Shift+Tab comes as Backtab from a keyboard, as Tab with Shift from
  // other sources; both go back.
  PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDCANCEL);
  PressKey(Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(CWnd::GetFocus()->GetDlgCtrlID(), IDC_TEXT);
}

TEST_F(FrameworkDialog, DerivedEntriesComeFirstThenTheBaseMap) {
  // Delivered synchronously through the map. Timer id 5 reaches only the derived handler.
  dialog.SendMessage(WM_TIMER, 5);
  EXPECT_EQ(dialog.ticks[5], 1);
  EXPECT_FALSE(Logged(dialog.log, "base-timer"));

  // Starting unchecked, a single click on the box logs "check=1" from the derived handler.
  QTest::mouseClick(Control(dialog, IDC_CHECK), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(Logged(dialog.log, "check=1"));
  EXPECT_FALSE(Logged(dialog.log, "base-check"));

  QTest::mouseClick(Control(dialog, IDC_PUSH), Qt::LeftButton);
  EXPECT_TRUE(Logged(dialog.log, "base-push"));  // only the base map has it
}

// A help tree in a temporary directory whose name needs percent-encoding.
class HelpTree {
 public:
  // The directory name contains a non-ASCII word and a space, so any URL built from it has to be
  // percent-encoded. Every instance makes a fresh directory with empty bin and share/doc/app
  // trees.
  HelpTree() : root_((dir_.Path() / "帮助 tree").string()) {
    std::filesystem::create_directories(root_ + "/bin");
    std::filesystem::create_directories(root_ + "/share/doc/app");
  }
  // Writes a page holding an element whose id is the help topic's name, and returns its full path.
  std::string Put(const std::string& relative) {
    const std::string path = root_ + "/" + relative;
    std::ofstream(path) << "<p id=\"HIDD_TEST\">help</p>";
    return path;
  }
  const std::string& root() const { return root_; }

 private:
  rq207::testing::TempDir dir_{"afx-help"};
  std::string root_;
};

struct HelpRequest {
  std::string url;
  // Holds the data word only for HELP_CONTEXT requests; any other command records 0.
  UINT_PTR context;
};
// These are globals because the handlers must be captureless lambdas, which have no other way to
// reach test state.
std::vector<HelpRequest> g_helpRequests;
std::vector<std::string> g_helpBoxes;
BOOL g_helpViewerResult = TRUE;

TEST_F(FrameworkDialog, HelpKeyOpensTheProgramsPageAtTheDialogsTopic) {
  // The default page: named after the program, beside it.
  EXPECT_TRUE(
      std::string(theTestApp.m_pszHelpFilePath).ends_with("/framework/framework_tests.html"))
      << theTestApp.m_pszHelpFilePath;

  // Records each viewer request and answers with g_helpViewerResult. A FALSE answer makes the
  // framework report, through the message box handler, that it could not open help.
  AFX_HELP_HANDLER previousHelp = AfxSetHelpHandler([](HWND, LPCTSTR url, UINT cmd, UINT_PTR data) {
    g_helpRequests.push_back({url, cmd == HELP_CONTEXT ? data : 0});
    return g_helpViewerResult;
  });
  AFX_MESSAGEBOX_HANDLER previousBox =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR, UINT type) {
        g_helpBoxes.push_back(text + std::string(" type=") + std::to_string(type));
        return IDOK;
      });
  // The default path is saved here because each case points the application at a path inside its
  // own tree; it is restored at the end.
  LPCTSTR defaultHelpFile = theTestApp.m_pszHelpFilePath;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // what exists in the tree
    BOOL viewerResult;
    std::string urlTail;  // of the URL the viewer gets; empty: not asked
    std::string box;      // start of the message box text; empty: none
  } cases[] = {
      {"page beside the program",
       {"bin/app.html", "share/doc/app/app.html"},
       TRUE,
       "/%E5%B8%AE%E5%8A%A9%20tree/bin/app.html#HIDD_TEST",
       ""},
      {"installed tree",
       {"share/doc/app/app.html"},
       TRUE,
       "/%E5%B8%AE%E5%8A%A9%20tree/share/doc/app/app.html#HIDD_TEST",
       ""},
      {"no page", {}, TRUE, "", "找不到帮助文件 "},
      {"no viewer", {"bin/app.html"}, FALSE, "/bin/app.html#HIDD_TEST", "无法打开帮助 file://"},
  };
  for (const Case& c : cases) {
    HelpTree tree;
    for (const std::string& file : c.files) tree.Put(file);
    // The requested path always names bin/app.html. In the "installed tree" case that file is
    // missing, and the request is expected to fall back to share/doc/app/app.html.
    const std::string helpFile = tree.root() + "/bin/app.html";
    // This points into helpFile, which dies at the end of the iteration. It is overwritten in the
    // next case and reset after the loop.
    theTestApp.m_pszHelpFilePath = helpFile.c_str();
    // The application's main window is the dialog only while F1 is pressed, and is cleared
    // straight after.
    theTestApp.m_pMainWnd = &dialog;
    g_helpRequests.clear();
    g_helpBoxes.clear();
    g_helpViewerResult = c.viewerResult;
    // Shift+F1 must produce neither a viewer request nor a box; only a bare F1 asks for help.
    PressKey(Qt::Key_F1, Qt::ShiftModifier);  // F1 only without modifiers
    EXPECT_TRUE(g_helpRequests.empty() && g_helpBoxes.empty()) << c.name;
    PressKey(Qt::Key_F1);
    theTestApp.m_pMainWnd = nullptr;
    if (c.urlTail.empty()) {
      EXPECT_TRUE(g_helpRequests.empty()) << c.name;
    } else {
      ASSERT_EQ(g_helpRequests.size(), 1u) << c.name;
      // Assumes the temporary directory lives under /tmp.
      EXPECT_TRUE(g_helpRequests[0].url.starts_with("file:///tmp/afx-help-"))
          << g_helpRequests[0].url;
      EXPECT_TRUE(g_helpRequests[0].url.ends_with(c.urlTail))
          << c.name << ": " << g_helpRequests[0].url;
      EXPECT_EQ(g_helpRequests[0].context, HID_BASE_RESOURCE + IDD_TEST) << c.name;
    }
    if (c.box.empty()) {
      EXPECT_TRUE(g_helpBoxes.empty())
          << c.name << ": " << (g_helpBoxes.empty() ? "" : g_helpBoxes[0]);
    } else {
      ASSERT_EQ(g_helpBoxes.size(), 1u) << c.name;
      EXPECT_TRUE(g_helpBoxes[0].starts_with(c.box)) << g_helpBoxes[0];
      // Every help failure box uses MB_OK | MB_ICONEXCLAMATION.
      EXPECT_TRUE(g_helpBoxes[0].ends_with(" type=" + std::to_string(MB_OK | MB_ICONEXCLAMATION)));
      if (c.files.empty()) {
        // When no page exists, the box names the path that was requested.
        EXPECT_EQ(g_helpBoxes[0], "找不到帮助文件 " + helpFile +
                                      " type=" + std::to_string(MB_OK | MB_ICONEXCLAMATION));
      }
    }
  }
  // The previous handlers are put back so later tests get the default help and message-box
  // behaviour.
  AfxSetHelpHandler(previousHelp);
  AfxSetMessageBoxHandler(previousBox);
  theTestApp.m_pszHelpFilePath = defaultHelpFile;
}

TEST(Help, TheInstalledPageIsFoundFromTheProgramsPlace) {
  HelpTree tree;
  // The lookup order is: the page beside the program, then share/doc/app under the parent, then an
  // empty string when neither exists.
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), "");
  const std::string installed = tree.Put("share/doc/app/app.html");
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), installed);
  const std::string beside = tree.Put("bin/app.html");
  EXPECT_EQ(afx::ResolveHelpFile(tree.root() + "/bin/app.html"), beside);
  // A space becomes %20 and '#' becomes %23, so a '#' in a file name is not mistaken for the
  // fragment.
  EXPECT_EQ(afx::FileUrl("/a b/通/x#y.html"), "file:///a%20b/%E9%80%9A/x%23y.html");
}

// ----------------------------------------------------------- notifications
TEST_F(FrameworkDialog, OnlyAPersonsActionNotifies) {
  // Three strings come from the DLGINIT entries.
  EXPECT_EQ(dialog.m_list.GetCount(), 3);
  // CBS_SORT places "bb" between "b" and "c", at index 2.
  EXPECT_EQ(dialog.m_list.AddString("bb"), 2);  // sorted: a b bb c
  dialog.m_check.SetCheck(BST_CHECKED);
  dialog.m_list.SetCurSel(0);
  dialog.SetDlgItemText(IDC_TEXT, "0x5");
  // Lets any queued notification arrive before the log is checked. The exact log below shows that
  // changes made by the program notify nothing.
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.m_check.GetCheck(), BST_CHECKED);
  EXPECT_EQ(dialog.m_list.GetCurSel(), 0);
  CString text;
  dialog.GetDlgItemText(IDC_TEXT, text);
  EXPECT_STREQ(text, "0x5");
  EXPECT_EQ(dialog.log, (std::vector<std::string>{"create visible=0 controls=0", "init"}));

  // The box was checked by code, so a click unchecks it and logs "check=0".
  QTest::mouseClick(Control(dialog, IDC_CHECK), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(Logged(dialog.log, "check=0"));
  Control(dialog, IDC_LIST)->setFocus();
  // Down moves the focused combo from index 0 to 1 and notifies with "list=1".
  PressKey(Qt::Key_Down);
  EXPECT_TRUE(Logged(dialog.log, "list=1"));
  // Space goes to the focused combo, so the check box stays unchecked.
  PressKey(Qt::Key_Space);  // a check box without focus is not touched
  EXPECT_EQ(dialog.m_check.GetCheck(), BST_UNCHECKED);
}

TEST_F(FrameworkDialog, EnterPressesTheFocusedPushButtonWithoutClosing) {
  Control(dialog, IDC_PUSH)->setFocus();
  // Return on a focused push button clicks it, reaching the base map's OnPush, and the dialog
  // stays visible.
  PressKey(Qt::Key_Return);
  EXPECT_TRUE(Logged(dialog.log, "base-push"));
  EXPECT_TRUE(widget->isVisible());
  Control(dialog, IDC_CHECK)->setFocus();
  PressKey(Qt::Key_Space);
  EXPECT_TRUE(Logged(dialog.log, "check=1"));
}

// ------------------------------------------------------------------- keys
TEST(DialogKeys, EveryWayOfClosing) {
  // Each case runs its own modal dialog and gives the result it expects together with the handler
  // that must log.
  struct Case {
    const char* name;
    std::function<void(CTestDlg&, QWidget*)> action;
    INT_PTR result;
    const char* handler;
  } cases[] = {
      {"Esc", [](CTestDlg&, QWidget*) { PressKey(Qt::Key_Escape); }, IDCANCEL, "cancel"},
      {"Enter on the cancel button",
       [](CTestDlg& d, QWidget*) {
         Control(d, IDCANCEL)->setFocus();
         PressKey(Qt::Key_Enter);
       },
       IDCANCEL, "cancel"},
      {"Space on the cancel button",
       [](CTestDlg& d, QWidget*) {
         Control(d, IDCANCEL)->setFocus();
         PressKey(Qt::Key_Space);
       },
       IDCANCEL, "cancel"},
      {"Enter on a check box",
       [](CTestDlg& d, QWidget*) {
         Control(d, IDC_CHECK)->setFocus();
         PressKey(Qt::Key_Return);
       },
       IDOK, "ok"},
      {"Enter in the closed list",
       [](CTestDlg& d, QWidget*) {
         Control(d, IDC_LIST)->setFocus();
         PressKey(Qt::Key_Return);
       },
       IDOK, "ok"},
      {"close button", [](CTestDlg&, QWidget* w) { w->close(); }, IDCANCEL, "cancel"},
  };
  for (const Case& c : cases) {
    CTestDlg dialog;
    // A fresh dialog per case keeps the logs and save counts separate.
    EXPECT_EQ(RunModal(dialog, [&](QWidget* w) { c.action(dialog, w); }), c.result) << c.name;
    EXPECT_TRUE(Logged(dialog.log, c.handler)) << c.name;
    // The default OK exchanges the data before ending.
    EXPECT_EQ(dialog.saves, c.result == IDOK ? 1 : 0) << c.name;
    // Each way of closing must leave the window destroyed.
    EXPECT_EQ(dialog.m_hWnd, nullptr) << c.name;
  }
}

TEST(DialogKeys, EnterOnADroppedListOnlyClosesIt) {
  CTestDlg dialog;
  bool closedList = false;
  bool stillOpen = false;
  int dropHeight = -1;
  int expectedDropHeight = 0;
  const INT_PTR result = RunModal(dialog, [&](QWidget* w) {
    auto* combo = static_cast<QComboBox*>(Control(dialog, IDC_LIST));
    combo->setFocus();
    // Alt+Down drops the list. The wait that follows gives up and skips the rest if it never
    // drops.
    PressKey(Qt::Key_Down, Qt::AltModifier);
    if (!QTest::qWaitFor([&] { return dialog.m_list.GetDroppedState() != FALSE; })) return;
    // The list drops as far as the template's height (60 units) reaches.
    CRect units(10, 45, 50, 105);
    dialog.MapDialogRect(units);
    dropHeight = combo->view()->window()->height();
    expectedDropHeight = units.Height() - combo->height();
    // The open list has the keyboard.
    QTest::keyClick(combo->view(), Qt::Key_Return);
    closedList = QTest::qWaitFor([&] { return dialog.m_list.GetDroppedState() == FALSE; });
    stillOpen = w->isVisible() && dialog.m_hWnd != nullptr;
    // Escape on the closed combo ends the dialog with IDCANCEL, so no "ok" is ever logged.
    QTest::keyClick(combo, Qt::Key_Escape);
  });
  EXPECT_TRUE(closedList);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(dropHeight, expectedDropHeight);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_FALSE(Logged(dialog.log, "ok"));
}

// ----------------------------------------------------------------- timers
TEST_F(FrameworkDialog, TimersTickThroughTheMessageMapUntilKilled) {
  // SetTimer returns the id it was given.
  EXPECT_EQ(dialog.SetTimer(7, 10, nullptr), 7u);
  EXPECT_EQ(dialog.SetTimer(8, 20, nullptr), 8u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.ticks[7] >= 3; }));
  // A second kill of the same id returns FALSE.
  EXPECT_TRUE(dialog.KillTimer(7));
  EXPECT_FALSE(dialog.KillTimer(7));
  const int stopped = dialog.ticks[7];
  const int other = dialog.ticks[8];
  // Timer 8 keeps ticking while the count for 7 stays frozen.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.ticks[8] >= other + 3; }));
  EXPECT_EQ(dialog.ticks[7], stopped);
  EXPECT_FALSE(Logged(dialog.log, "base-timer"));
}

// ---------------------------------------------------------------- drawing
TEST_F(FrameworkDialog, FillSolidRectDrawsTheColourOnlyUntilTheNextRepaint) {
  // This is the LTEXT with a modal frame, whose client area is smaller than its widget.
  CWnd* lamp = dialog.GetDlgItem(IDC_LAMP);
  QWidget* lampWidget = AfxQtWidget(lamp->m_hWnd);
  CRect rect;
  lamp->GetClientRect(&rect);
  ASSERT_GT(rect.Width(), 0);
  EXPECT_LT(rect.Width(), lampWidget->width());  // the frame is not client area
  const QPoint centre = lampWidget->rect().center();
  const QColor background = PixelAt(lampWidget, centre);

  // The third colour checks byte order: COLORREF is 0x00BBGGRR, so 0x00563412 must appear on
  // screen as red 0x12, green 0x34, blue 0x56.
  for (COLORREF colour : {RGB(255, 0, 0), RGB(0, 255, 0), COLORREF{0x00563412}}) {
    {
      // The inner block ends the CClientDC's life before the pixel is read.
      CClientDC dc(lamp);
      dc.FillSolidRect(&rect, colour);
    }
    EXPECT_EQ(PixelAt(lampWidget, centre),
              QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
    // Point (0, 0) is in the frame, outside the client rectangle, so the fill must not reach it.
    EXPECT_NE(PixelAt(lampWidget, QPoint(0, 0)),
              QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)));
  }
  EXPECT_EQ(PixelAt(lampWidget, centre), QColor(0x12, 0x34, 0x56));  // 0x00BBGGRR

  // Nothing keeps the colour: a repaint shows the plain background.
  lampWidget->repaint();
  EXPECT_EQ(PixelAt(lampWidget, centre), background);

  // GetDC and ReleaseDC must reach the screen just as CClientDC does.
  CDC* dc = lamp->GetDC();
  dc->FillSolidRect(0, 0, rect.Width(), rect.Height(), RGB(0, 0, 255));
  lamp->ReleaseDC(dc);
  EXPECT_EQ(PixelAt(lampWidget, centre), QColor(0, 0, 255));
}

// The expected queue lengths show that an identical repeat replaces its earlier copy, and that a
// fill covering the whole client area leaves only itself queued.
TEST_F(FrameworkDialog, QueuedDrawingKeepsOnlyWhatTheNextPaintShows) {
  CWnd* lamp = dialog.GetDlgItem(IDC_LAMP);
  CRect whole;
  lamp->GetClientRect(&whole);
  const CRect corner(0, 0, 2, 2);
  const HICON icon = theTestApp.LoadIcon(IDI_TEST);
  // No event is processed between the steps, so nothing is painted.
  auto draw = [&](const std::function<void(CDC&)>& what) {
    CClientDC dc(lamp);
    what(dc);
  };
  struct Step {
    const char* what;
    std::function<void(CDC&)> draw;
    size_t queued;
  } steps[] = {
      {"a corner", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(1, 2, 3)); }, 1},
      {"the icon", [&](CDC& dc) { dc.DrawIcon(0, 0, icon); }, 2},
      {"the same icon again", [&](CDC& dc) { dc.DrawIcon(0, 0, icon); }, 2},
      {"the same corner again", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(4, 5, 6)); }, 2},
      {"a fill over everything", [&](CDC& dc) { dc.FillSolidRect(&whole, RGB(7, 8, 9)); }, 1},
      {"the corner over the fill", [&](CDC& dc) { dc.FillSolidRect(&corner, RGB(1, 2, 3)); }, 2},
  };
  for (const Step& step : steps) {
    draw(step.draw);
    EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), step.queued) << step.what;
  }
  // 1000 full fills must still leave a single queued item. The last tick is 999, which is odd, so
  // blue is the colour the paint must show.
  for (int tick = 0; tick < 1000; ++tick) {
    draw([&](CDC& dc) {
      dc.FillSolidRect(&whole, tick % 2 == 0 ? RGB(255, 0, 0) : RGB(0, 0, 255));
    });
  }
  EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), 1u);
  // The last one is what the paint shows.
  QWidget* lampWidget = AfxQtWidget(lamp->m_hWnd);
  EXPECT_EQ(PixelAt(lampWidget, lampWidget->rect().center()), QColor(0, 0, 255));
  // Painting consumes the queue.
  EXPECT_EQ(AfxQtQueuedDrawing(lamp->m_hWnd), 0u);
}

// Where the paint test draws its icon: a place no control covers.
const QPoint kIconOrigin(130, 95);

// A dialog that paints its icon in its paint handling, as a minimised
// window's paint handler does.
class CPaintTestDlg : public CDialog {
 public:
  CPaintTestDlg() : CDialog(IDD_TEST) {}
  // Loaded once per dialog object, when it is constructed.
  HICON icon = theTestApp.LoadIcon(IDI_TEST);
  int paints = 0;

 protected:
  // The icon-erase message, sent with the paint DC, goes before the icon is drawn, so the erase
  // cannot cover the icon.
  afx_msg void OnPaint() {
    ++paints;
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    dc.DrawIcon(kIconOrigin.x(), kIconOrigin.y(), icon);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPaintTestDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

TEST(Painting, PaintHandlerDrawsThroughCPaintDC) {
  CPaintTestDlg dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEST));
  QWidget* widget = AfxQtWidget(dialog.m_hWnd);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(widget));
  // repaint() runs OnPaint synchronously, so the paint count is already positive on the next line.
  widget->repaint();
  EXPECT_GT(dialog.paints, 0);
  // DrawIcon draws at the system's icon size (32 x 32): the 2 x 2 picture's
  // pixels become 16 x 16 squares.
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
  const QColor red(255, 0, 0), green(0, 255, 0);
  struct Probe {
    QPoint at;
    QColor colour;
  } probes[] = {
      {{0, 0}, red},
      {{15, 15}, red},
      {{16, 0}, green},
      {{0, 16}, green},
      {{31, 31}, red},
      {{32, 31}, widget->palette().color(QPalette::Window)},
      {{-1, 0}, widget->palette().color(QPalette::Window)},
  };
  for (const Probe& probe : probes) {
    EXPECT_EQ(PixelAt(widget, kIconOrigin + probe.at), probe.colour)
        << probe.at.x() << "," << probe.at.y();
  }

  EXPECT_FALSE(dialog.IsIconic());
  // The minimise and restore go through the system-command path, and the waits allow for the
  // window system to respond asynchronously.
  dialog.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.IsIconic() != FALSE; }));
  dialog.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.IsIconic() == FALSE; }));
  dialog.DestroyWindow();
}

// ------------------------------------------------- message box and beep
TEST(MessageBox, GoesThroughTheHandlerWithTheProgramsNameAndExclamation) {
  // A static vector is used so the captureless handler can reach it.
  static std::vector<std::string> boxes;
  boxes.clear();
  AFX_MESSAGEBOX_HANDLER previous =
      AfxSetMessageBoxHandler([](HWND, LPCTSTR text, LPCTSTR caption, UINT type) {
        boxes.push_back(std::string(text) + "|" + caption + "|" + std::to_string(type));
        return IDOK;
      });
  EXPECT_EQ(AfxMessageBox("hello"), IDOK);
  EXPECT_EQ(AfxMessageBox("ask", MB_OKCANCEL | MB_ICONQUESTION), IDOK);
  AfxSetMessageBoxHandler(previous);
  ASSERT_EQ(boxes.size(), 2u);
  // The caption is the program's name. A call with no type defaults to MB_OK | MB_ICONEXCLAMATION.
  EXPECT_EQ(boxes[0], "hello|framework_tests|" + std::to_string(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(boxes[1], "ask|framework_tests|" + std::to_string(MB_OKCANCEL | MB_ICONQUESTION));
}

// No handler is installed here, so the framework shows a QMessageBox. A zero-delay shot reads the
// box's contents and clicks OK from inside its modal loop.
TEST(MessageBox, ThePlatformBoxHasTheIconTitleAndOkButton) {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool onlyOk = false;
  QTimer::singleShot(0, [&] {
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor([&] {
      box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->isVisible();
    });
    if (box == nullptr) return;
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    onlyOk = box->buttons().size() == 1 && box->button(QMessageBox::Ok) != nullptr;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  EXPECT_EQ(AfxMessageBox("error open Rq207 Device!", MB_OK), IDOK);
  EXPECT_EQ(title, "framework_tests");
  EXPECT_EQ(text, "error open Rq207 Device!");
  // Only MB_OK is passed, yet the box is expected to show the Warning icon and a single OK button.
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_TRUE(onlyOk);
}

TEST(Beep, GoesThroughTheHandlerAndSynthesisesTheTone) {
  static std::vector<std::pair<DWORD, DWORD>> beeps;
  beeps.clear();
  // The handler receives the frequency and the duration exactly as Beep was given them.
  AFX_BEEP_HANDLER previous = AfxSetBeepHandler([](DWORD f, DWORD d) {
    beeps.emplace_back(f, d);
    return TRUE;
  });
  EXPECT_TRUE(Beep(1000, 300));
  AfxSetBeepHandler(previous);
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0], std::make_pair(DWORD{1000}, DWORD{300}));

  const std::vector<int16_t> tone = afx::SynthesizeTone(1000, 300, 44100);
  // 300 ms at 44100 samples per second gives 13230 samples.
  EXPECT_EQ(tone.size(), 13230u);
  int crossings = 0;
  for (size_t i = 1; i < tone.size(); ++i) crossings += (tone[i - 1] < 0) != (tone[i] < 0);
  // 1000 Hz for 0.3 s is 300 cycles, and each cycle crosses zero twice, so about 600 sign changes
  // are expected.
  EXPECT_NEAR(crossings, 600, 2);  // 1000 Hz for 0.3 s

  // ALSA's null device plays anything; a device that does not exist fails.
  EXPECT_TRUE(afx::PlayTone("null", 1000, 50));
  EXPECT_FALSE(afx::PlayTone("rq207-no-such-device", 1000, 50));
}

// ----------------------------------------------- menus, strings, icons
// Runs `inside` on the next popup menu that opens, then `open`, which opens
// it; returns once `inside` has run (or a while later when no popup came).
void WithPopup(const std::function<void(QMenu*)>& inside, const std::function<void()>& open) {
  // The shot's lambda shares ownership of the flag. If the wait below times out and WithPopup
  // returns first, the later shot still writes to live memory.
  auto done = std::make_shared<bool>(false);
  QTimer::singleShot(0, [inside, done] {
    QMenu* popup = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())); });
    if (popup != nullptr) {
      inside(popup);
      // Closing a popup left open keeps a failed step from blocking open() forever.
      if (popup->isVisible()) popup->close();  // a failed step must not hang the test
    }
    *done = true;
  });
  // open() may not return until the popup closes, for example when the system menu runs its own
  // loop. In that case `inside` runs from within that loop.
  open();
  EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }));
}

// A right click as the window system delivers it, at a point of `target`.
void RightClick(QWidget* target, QPoint local) {
  QWidget* top = target->window();
  // The click goes to the top-level window's handle at the mapped point, so it reaches the target
  // the way window-system input would.
  QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, target->mapTo(top, local));
}

TEST_F(FrameworkDialog, SystemMenuHoldsTheStandardCommandsGreyedAsTheWindowAllows) {
  CMenu* menu = dialog.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  // A modal frame without minimise and maximise boxes: it can only be moved
  // and closed.
  const UINT ids[] = {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE};
  ASSERT_EQ(menu->GetMenuItemCount(), static_cast<int>(std::size(ids)));
  for (int i = 0; i < menu->GetMenuItemCount(); ++i) EXPECT_EQ(menu->GetMenuItemID(i), ids[i]) << i;
  struct Expect {
    UINT id;
    bool greyedNormal;
    bool greyedMinimised;
  } expects[] = {
      {SC_RESTORE, true, false}, {SC_MOVE, false, false},   {SC_SIZE, true, true},
      {SC_MINIMIZE, true, true}, {SC_MAXIMIZE, true, true}, {SC_CLOSE, false, false},
  };
  for (const Expect& e : expects) {
    EXPECT_EQ((dialog.GetSystemMenu(FALSE)->GetMenuState(e.id, MF_BYCOMMAND) & MF_GRAYED) != 0,
              e.greyedNormal)
        << e.id;
  }
  dialog.SendMessage(WM_SYSCOMMAND, SC_MINIMIZE);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.IsIconic() != FALSE; }));
  for (const Expect& e : expects) {
    EXPECT_EQ((dialog.GetSystemMenu(FALSE)->GetMenuState(e.id, MF_BYCOMMAND) & MF_GRAYED) != 0,
              e.greyedMinimised)
        << e.id;
  }
  dialog.SendMessage(WM_SYSCOMMAND, SC_RESTORE);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.IsIconic() == FALSE; }));

  // The popup shows the same: greyed commands are disabled, "&" marks the
  // access key, the tab the key on the right.
  QStringList texts;
  QList<bool> enabled;
  WithPopup(
      [&](QMenu* popup) {
        for (QAction* action : popup->actions()) {
          if (action->isSeparator()) continue;
          texts << action->text();
          enabled << action->isEnabled();
        }
        // Escape goes to the open popup, so the menu closes without choosing anything.
        PressKey(Qt::Key_Escape);
      },
      [&] { QTest::keyClick(widget, Qt::Key_Space, Qt::AltModifier); });
  EXPECT_EQ(texts, (QStringList{"还原(&R)", "移动(&M)", "大小(&S)", "最小化(&N)", "最大化(&X)",
                                "关闭(&C)\tAlt+F4"}));
  // Each entry is enabled exactly when its command is not greyed in the normal state.
  EXPECT_EQ(enabled, (QList<bool>{false, true, false, false, false, true}));
}

TEST_F(FrameworkDialog, SystemMenuEntriesAreChosenByKeyAccessKeyOrRightClick) {
  CMenu* menu = dialog.GetSystemMenu(FALSE);
  ASSERT_NE(menu, nullptr);
  const int standard = menu->GetMenuItemCount();
  // Entries appended to the menu persist for the next GetSystemMenu(FALSE) call, as the count
  // check shows.
  menu->AppendMenu(MF_SEPARATOR);
  menu->AppendMenu(MF_STRING, 0x0010, "关于(&A)...");
  EXPECT_EQ(dialog.GetSystemMenu(FALSE)->GetMenuItemCount(), standard + 2);
  CString entry;
  menu->GetMenuString(0x0010, entry, MF_BYCOMMAND);
  EXPECT_STREQ(entry, "关于(&A)...");

  // The appended id 0x0010 reaches OnSysCommand as 16.
  const std::string about = "syscommand=16";
  auto countAbout = [&] { return std::count(dialog.log.begin(), dialog.log.end(), about); };

  // Alt+Space: the menu at the window's top-left corner, in a loop of its
  // own; Up then Enter choose the last entry.
  QPoint shownAt;
  WithPopup(
      [&](QMenu* popup) {
        shownAt = popup->pos();
        // Up from the start wraps round to the last entry, which is the appended one.
        PressKey(Qt::Key_Up);
        PressKey(Qt::Key_Return);
      },
      [&] { QTest::keyClick(widget, Qt::Key_Space, Qt::AltModifier); });
  EXPECT_EQ(shownAt, widget->mapToGlobal(QPoint(0, 0)));
  ASSERT_GE(dialog.log.size(), 4u);
  // Entries 0 and 1 are "create" and "init". Opening the menu by keyboard first logs SC_KEYMENU,
  // and then the chosen command follows.
  EXPECT_EQ(dialog.log[2], "syscommand=" + std::to_string(SC_KEYMENU));
  EXPECT_EQ(dialog.log[3], about);

  // The access key alone chooses the entry.
  WithPopup([](QMenu*) { PressKey(Qt::Key_A); },
            [&] { QTest::keyClick(widget, Qt::Key_Space, Qt::AltModifier); });
  EXPECT_EQ(countAbout(), 2);

  // A right click on the dialog (here on a plain text) pops it up at the
  // pointer; a control with a menu of its own (an edit) keeps the click.
  QWidget* label = nullptr;
  // The label is found by its text because IDC_STATIC is not a unique id.
  for (QLabel* each : widget->findChildren<QLabel*>()) {
    if (each->text() == "通道") label = each;
  }
  ASSERT_NE(label, nullptr);
  WithPopup(
      [&](QMenu* popup) {
        shownAt = popup->pos();
        QTest::mouseClick(popup, Qt::LeftButton, {},
                          popup->actionGeometry(popup->actions().last()).center());
      },
      [&] { RightClick(label, QPoint(3, 3)); });
  // A popup opened by right click appears at the pointer, not at the window's corner.
  EXPECT_EQ(shownAt, label->mapToGlobal(QPoint(3, 3)));
  EXPECT_EQ(countAbout(), 3);

  bool ownMenu = true;
  // The edit keeps its own context menu, which lacks the appended entry, so nothing is chosen and
  // the count stays at 3.
  WithPopup(
      [&](QMenu* popup) {
        ownMenu = false;
        for (QAction* action : popup->actions()) ownMenu |= action->text() == "关于(&A)...";
        PressKey(Qt::Key_Escape);
      },
      [&] { RightClick(Control(dialog, IDC_TEXT), QPoint(3, 3)); });
  EXPECT_FALSE(ownMenu);
  EXPECT_EQ(countAbout(), 3);

  // GetSystemMenu(TRUE) resets the menu and returns nullptr, leaving only the standard entries.
  EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
  EXPECT_EQ(dialog.GetSystemMenu(FALSE)->GetMenuItemCount(), standard);
}

TEST(Resources, StringsAndIconsLoadFromTheScript) {
  CString text;
  EXPECT_TRUE(text.LoadString(IDS_TEST));
  EXPECT_STREQ(text, "测试 %d");
  // A failed load leaves the string empty.
  EXPECT_FALSE(text.LoadString(9999));
  EXPECT_TRUE(text.IsEmpty());
  text.Format("0x%x|%s", 0xff00, "通道");
  EXPECT_STREQ(text, "0xff00|通道");

  HICON icon = theTestApp.LoadIcon(IDI_TEST);
  ASSERT_NE(icon, nullptr);
  // Loading the same id again returns the same handle.
  EXPECT_EQ(theTestApp.LoadIcon(IDI_TEST), icon);
  const afx::IconImage* image = afx::IconFromHandle(icon);
  EXPECT_EQ(image->pixels, (std::vector<COLORREF>{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 255, 0),
                                                  RGB(255, 0, 0)}));
  EXPECT_EQ(theTestApp.LoadIcon(9999), nullptr);

  // XPM: "None" is the mask; what this does not read gives no picture.
  const char* const masked[] = {"2 1 2 2", "aa c #102030", "bb c None", "aabb"};
  auto picture = afx::ParseXpm(masked);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->pixels[0], RGB(0x10, 0x20, 0x30));
  EXPECT_EQ(picture->transparent, (std::vector<bool>{false, true}));
  // Each of these must fail to parse and yield nullptr rather than a partial picture.
  const std::vector<std::vector<const char*>> bad = {
      {"2 1 1 1", "a c #FF0000", "a"},           // short row
      {"1 1 1 1", "a c #FF0000", "b"},           // unknown colour key
      {"1 1 1 1", "a c red", "a"},               // named colour
      {"1 1 1 1", "a s mask", "a"},              // no colour for colour displays
      {"x 1 1 1", "a c #FF0000", "a"},           // header
      {"1 2 1 1", "a c #FF0000", "a", nullptr},  // missing row
  };
  for (const auto& xpm : bad)
    EXPECT_EQ(afx::ParseXpm(xpm.data()), nullptr) << xpm[0] << " " << xpm[1];

  // An icon control shows the icon resource it names.
  CTestDlg dialog;
  ASSERT_TRUE(dialog.Create(IDD_TEST));
  QWidget* iconControl = Control(dialog, IDC_ICON);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(iconControl));
  EXPECT_EQ(PixelAt(iconControl, QPoint(0, 0)), QColor(255, 0, 0));
  EXPECT_EQ(PixelAt(iconControl, QPoint(1, 0)), QColor(0, 255, 0));
  // The icon control sizes itself to the 2 x 2 icon, ignoring the template's 20 x 20 units.
  EXPECT_EQ(iconControl->size(), QSize(2, 2));
  dialog.DestroyWindow();
}

}  // namespace
