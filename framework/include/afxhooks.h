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

// The help viewer: asked for `dwData` (with nCmd HELP_CONTEXT, a context
// number) in lpszHelpFile. The platform's handler is the place where a help
// viewer gets connected; there is none on this platform yet, so it shows
// nothing and returns FALSE.
typedef BOOL (*AFX_HELP_HANDLER)(HWND hWndMain, LPCTSTR lpszHelpFile, UINT nCmd, UINT_PTR dwData);
AFX_HELP_HANDLER AfxSetHelpHandler(AFX_HELP_HANDLER handler);

#endif  // AFXHOOKS_H
