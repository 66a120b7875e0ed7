// SPDX-License-Identifier: MIT
// afxres.h - resources as data: dialog templates, dialog initialisation
// data, string tables and icons, written with RC-like helpers in a
// program's resource script (a .rc.cpp file) and registered with
// AFX_RESOURCE_SCRIPT.
#ifndef AFXRES_H
#define AFXRES_H

#include <cstddef>
#include <functional>

#include "afxwindef.h"

#define IDC_STATIC (-1)
#define ID_HELP 0xE146u

// One control of an extended dialog template. Positions and sizes are in
// dialog units; the template order is the tab order.
struct AFX_DLGITEM {
  LPCTSTR windowClass;  // "Button", "Edit", "Static", "ComboBox"
  LPCTSTR text;
  int id;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
};

struct AFX_DLGFONT {
  WORD pointSize;
  LPCTSTR typeface;
  WORD weight;
  BYTE italic;
  BYTE charset;
};

// An extended dialog template (DIALOGEX). cx and cy are the client area.
struct AFX_DLGTEMPLATE {
  UINT id;
  short x, y, cx, cy;
  DWORD style;
  DWORD exStyle;
  LPCTSTR caption;
  AFX_DLGFONT font;
  const AFX_DLGITEM* items;
  size_t itemCount;
};

// One entry of a dialog's initialisation data: a message (CB_ADDSTRING)
// sent to a control with a text, in order, before data exchange runs.
struct AFX_DLGINIT {
  UINT dialogId;
  int controlId;
  UINT message;
  LPCTSTR text;
};

struct AFX_STRINGRES {
  UINT id;
  LPCTSTR text;
};

// An icon in XPM form (the text image format, which is also C source): the
// header "width height colours chars-per-pixel", the colour lines ("X c
// #RRGGBB", or "c None" for a transparent pixel: the icon's mask), then one
// string per row.
struct AFX_ICONRES {
  UINT id;
  const char* const* xpm;
};

// A version resource: numeric versions and one string table.
struct AFX_VERSIONSTRING {
  LPCTSTR key;  // "FileVersion", "ProductName", ...
  LPCTSTR value;
};
struct AFX_VERSIONINFO {
  WORD fileVersion[4];
  WORD productVersion[4];
  WORD language;  // of the string table, e.g. 0x0804 Chinese (PRC)
  WORD codePage;
  const AFX_VERSIONSTRING* strings;
  size_t stringCount;
};

// The help topics of a program's help file (what a help project's map
// names): a help context and the name of its topic, the anchor in the page.
struct AFX_HELPTOPIC {
  UINT context;  // e.g. HID_BASE_RESOURCE + a dialog's template id
  LPCTSTR topic;
};

// Everything one program (or test) declares in its resource script.
struct AFX_RESOURCES {
  const AFX_DLGTEMPLATE* const* dialogs;
  size_t dialogCount;
  const AFX_DLGINIT* dlgInit;
  size_t dlgInitCount;
  const AFX_STRINGRES* strings;
  size_t stringCount;
  const AFX_ICONRES* icons;
  size_t iconCount;
  const AFX_VERSIONINFO* version;  // null when the script has none
  const AFX_HELPTOPIC* helpTopics;
  size_t helpTopicCount;
};

// Makes a resource script known to the framework; later registrations are
// searched first.
class CAfxResourceRegistration {
 public:
  explicit CAfxResourceRegistration(const AFX_RESOURCES& resources);
};
#define AFX_RESOURCE_SCRIPT(name) \
  static const CAfxResourceRegistration afxResourceRegistration_##name(name)

// Lookups; nullptr when the id is unknown.
const AFX_DLGTEMPLATE* AfxFindDialogTemplate(UINT id);
const AFX_STRINGRES* AfxFindString(UINT id);
const AFX_ICONRES* AfxFindIcon(UINT id);
const AFX_VERSIONINFO* AfxFindVersionInfo();
const AFX_HELPTOPIC* AfxFindHelpTopic(UINT context);
// Calls fn(entry) for the initialisation data of dialog `id`, in order.
void AfxForEachDlgInit(UINT id, const std::function<void(const AFX_DLGINIT&)>& fn);

// RC-like statements. A style given to a control statement is added to the
// statement's default style; WS_CHILD | WS_VISIBLE are always added.
constexpr AFX_DLGITEM AfxRcItem(LPCTSTR windowClass, LPCTSTR text, int id, short x, short y,
                                short cx, short cy, DWORD defaultStyle, DWORD style = 0,
                                DWORD exStyle = 0) {
  return AFX_DLGITEM{
      windowClass, text, id, x, y, cx, cy, WS_CHILD | WS_VISIBLE | defaultStyle | style, exStyle};
}
constexpr AFX_DLGITEM AfxRcCombo(int id, short x, short y, short cx, short cy, DWORD style = 0,
                                 DWORD exStyle = 0) {
  // A combo box is CBS_SIMPLE unless the style names another kind.
  const DWORD kind = (style & CBS_TYPEMASK) != 0 ? 0u : CBS_SIMPLE;
  return AfxRcItem("ComboBox", "", id, x, y, cx, cy, kind | WS_TABSTOP, style, exStyle);
}

#define PUSHBUTTON(text, id, x, y, cx, cy, ...) \
  AfxRcItem("Button", text, id, x, y, cx, cy, BS_PUSHBUTTON | WS_TABSTOP __VA_OPT__(, ) __VA_ARGS__)
#define DEFPUSHBUTTON(text, id, x, y, cx, cy, ...) \
  AfxRcItem("Button", text, id, x, y, cx, cy,      \
            BS_DEFPUSHBUTTON | WS_TABSTOP __VA_OPT__(, ) __VA_ARGS__)
#define LTEXT(text, id, x, y, cx, cy, ...) \
  AfxRcItem("Static", text, id, x, y, cx, cy, SS_LEFT | WS_GROUP __VA_OPT__(, ) __VA_ARGS__)
#define EDITTEXT(id, x, y, cx, cy, ...)   \
  AfxRcItem("Edit", "", id, x, y, cx, cy, \
            ES_LEFT | WS_BORDER | WS_TABSTOP __VA_OPT__(, ) __VA_ARGS__)
#define COMBOBOX(id, x, y, cx, cy, ...) AfxRcCombo(id, x, y, cx, cy __VA_OPT__(, ) __VA_ARGS__)
#define CONTROL(text, id, windowClass, style, x, y, cx, cy, ...) \
  AfxRcItem(windowClass, text, id, x, y, cx, cy, style __VA_OPT__(, 0, ) __VA_ARGS__)
#define ICON(iconId, id, x, y, cx, cy, ...) \
  AfxRcItem("Static", MAKEINTRESOURCE(iconId), id, x, y, cx, cy, SS_ICON __VA_OPT__(, ) __VA_ARGS__)
constexpr AFX_DLGFONT AfxRcFont(WORD pointSize, LPCTSTR typeface, WORD weight = FW_NORMAL,
                                BYTE italic = FALSE, BYTE charset = DEFAULT_CHARSET) {
  return AFX_DLGFONT{pointSize, typeface, weight, italic, charset};
}
#define FONT(pointSize, typeface, ...) AfxRcFont(pointSize, typeface __VA_OPT__(, ) __VA_ARGS__)

#endif  // AFXRES_H
