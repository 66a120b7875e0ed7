// SPDX-License-Identifier: MIT
// afxhooks.h - replaceable platform services. Tests put their own handlers
// in to answer modal boxes, hear beeps and watch help requests without a
// real dialog, sound device or help viewer. Each setter returns the handler
// it replaced; null puts the platform's own back.
#ifndef AFXHOOKS_H
#define AFXHOOKS_H

#include "afxwindef.h"

typedef int (*AFX_MESSAGEBOX_HANDLER)(HWND hWndOwner, LPCTSTR lpszText, LPCTSTR lpszCaption,
                                      UINT nType);
AFX_MESSAGEBOX_HANDLER AfxSetMessageBoxHandler(AFX_MESSAGEBOX_HANDLER handler);

typedef BOOL (*AFX_BEEP_HANDLER)(DWORD dwFreq, DWORD dwDuration);
AFX_BEEP_HANDLER AfxSetBeepHandler(AFX_BEEP_HANDLER handler);

// The help viewer: asked to show `lpszUrl`, the program's help page as a
// file: URL with the topic's anchor, for the request nCmd (HELP_CONTEXT) and
// dwData (its context number). The platform's viewer is the desktop's
// browser, started detached; FALSE when it could not be started.
typedef BOOL (*AFX_HELP_HANDLER)(HWND hWndMain, LPCTSTR lpszUrl, UINT nCmd, UINT_PTR dwData);
AFX_HELP_HANDLER AfxSetHelpHandler(AFX_HELP_HANDLER handler);

#endif  // AFXHOOKS_H
