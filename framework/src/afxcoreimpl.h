// SPDX-License-Identifier: MIT
// afxcoreimpl.h - the core's own helpers: pure functions and the icon store,
// defined in src/afxcore.cpp and src/afxwnd.cpp and free of any window
// system. Backends may call them; tests check them directly. Nothing here
// is for a backend to supply (that is afxbackend.h).
#ifndef AFXCOREIMPL_H
#define AFXCOREIMPL_H

#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"

namespace afx {

// ------------------------------------------------------------------ icons
// A 24-bit picture with its mask, loaded from an icon resource; what an
// HICON points to.
struct IconImage {
  UINT id = 0;
  int width = 0;
  int height = 0;
  std::vector<COLORREF> pixels;   // row by row, COLORREF 0x00BBGGRR
  std::vector<bool> transparent;  // the mask, pixel by pixel
};
// The picture of an XPM image; null when the text is not one this reads
// (1 or 2 characters a pixel, colours #RRGGBB or None). The caller owns it.
std::unique_ptr<IconImage> ParseXpm(const char* const* xpm);
// The icon resource `id` as an HICON; null when there is none or its
// picture cannot be read. Icons are shared like the system's: the core
// keeps one picture per id for the life of the process, so the handle stays
// valid to the end and nobody frees it (there is no DestroyIcon).
HICON LoadIconResource(UINT id);
// The picture behind an HICON from LoadIconResource (null for null). The
// core keeps owning it.
const IconImage* IconFromHandle(HICON icon);

// ----------------------------------------------------------- dialog units
// Base units of a dialog's font: x from the average width of "A".."Z" and
// "a".."z", y the font's height.
struct BaseUnits {
  int x;
  int y;
};
// The Windows rule: base x = (width of the 52 letters / 26 + 1) / 2.
BaseUnits BaseUnitsFromMetrics(int widthOf52Letters, int fontHeight);
// Dialog units to pixels: x * baseX / 4 and y * baseY / 8, rounded.
RECT MapDialogUnits(const RECT& dialogUnits, BaseUnits units);

// Where CenterWindow puts a window of `window`'s size: centred on `owner`
// (screen coordinates), or on `workArea` when owner is null, then moved
// back inside the work area as far as it fits (its top-left corner stays
// visible when it is larger).
RECT CentredWindowRect(const RECT& window, const RECT* owner, const RECT& workArea);

// ------------------------------------------------------------------- help
// The help file for `helpFile` (the program's page beside its executable):
// that file when it exists, else the same name in ../share/doc/<program>/
// (an installed tree); empty when neither exists.
std::string ResolveHelpFile(const std::string& helpFile);
// A file: URL for an absolute path, with the path's bytes percent-encoded.
std::string FileUrl(const std::string& path);
// Tells the person that the help page `url` could not be shown (a message
// box "无法打开帮助 <url>"): for a viewer that could not be started, or
// one that gave up later.
void HelpViewerFailed(const std::string& url);

// ------------------------------------------------------------ application
// What a program's entry point does once the window system is set up:
// InitInstance, then Run (the backend's message loop) when it succeeded;
// returns the program's exit status (ExitInstance's, or 1 without an
// application object). The backend's main() calls it.
int RunApplication();

}  // namespace afx

#endif  // AFXCOREIMPL_H
