/*
 * qxdriver: plays the user for the end-to-end tests under Wine. One command
 * per run; it finds a top-level window by its exact caption and reads or acts
 * on it the way a person at the keyboard would.
 *
 * Captions and texts on the command line are taken as Unicode (Wine hands the
 * program its arguments converted from the terminal's UTF-8), so Chinese
 * captions are found whatever the ANSI code page of the program under test.
 * Everything printed is UTF-8. Control ids are decimal or 0x-hex; -1 and
 * 0xFFFF name the same (a static without id).
 *
 * Exit status: 0 done / condition true, 1 condition false or timed out,
 * 2 usage error or window/control missing.
 */
#include <windows.h>
#include <shellapi.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kPollMs = 50, kDefaultTimeoutMs = 20000, kSendTimeoutMs = 5000, kTextMax = 4096 };

enum { kExitTrue = 0, kExitFalse = 1, kExitUsage = 2 };

static void Out(const char *pszFmt, ...) {
    char sz[kTextMax * 3 + 64];
    va_list ap;
    va_start(ap, pszFmt);
    int n = vsnprintf(sz, sizeof sz, pszFmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n >= sizeof sz) n = (int)sizeof sz - 1;
    DWORD dwDone = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), sz, (DWORD)n, &dwDone, NULL);
}

static void Err(const char *pszFmt, ...) {
    char sz[1024];
    va_list ap;
    va_start(ap, pszFmt);
    int n = vsnprintf(sz, sizeof sz, pszFmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n >= sizeof sz) n = (int)sizeof sz - 1;
    DWORD dwDone = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "qxdriver: ", 10, &dwDone, NULL);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), sz, (DWORD)n, &dwDone, NULL);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "\n", 1, &dwDone, NULL);
}

/* UTF-16 to UTF-8 in a static buffer; good for one use at a time. */
static const char *Utf8(const wchar_t *pwsz) {
    static char s_sz[kTextMax * 3 + 4];
    int n = WideCharToMultiByte(CP_UTF8, 0, pwsz, -1, s_sz, sizeof s_sz, NULL, NULL);
    if (n <= 0) s_sz[0] = 0;
    return s_sz;
}

/* --- finding windows ------------------------------------------------------- */

typedef struct {
    const wchar_t *pwszCaption;
    HWND hwndVisible; /* first visible match */
    HWND hwndAny;     /* first match of any state */
} FindCtx;

static BOOL CALLBACK FindTopProc(HWND hwnd, LPARAM lParam) {
    FindCtx *pCtx = (FindCtx *)lParam;
    wchar_t wsz[512];
    if (GetWindowTextW(hwnd, wsz, 512) <= 0) return TRUE;
    if (wcscmp(wsz, pCtx->pwszCaption) != 0) return TRUE;
    if (!pCtx->hwndAny) pCtx->hwndAny = hwnd;
    if (IsWindowVisible(hwnd)) {
        pCtx->hwndVisible = hwnd;
        return FALSE;
    }
    return TRUE;
}

/* A top-level window with exactly this caption, the visible one first. */
static HWND FindTop(const wchar_t *pwszCaption, BOOL bVisibleOnly) {
    FindCtx ctx = {pwszCaption, NULL, NULL};
    EnumWindows(FindTopProc, (LPARAM)&ctx);
    if (ctx.hwndVisible) return ctx.hwndVisible;
    return bVisibleOnly ? NULL : ctx.hwndAny;
}

static HWND WaitTop(const wchar_t *pwszCaption, DWORD dwTimeoutMs) {
    DWORD dwStart = GetTickCount();
    for (;;) {
        HWND hwnd = FindTop(pwszCaption, TRUE);
        if (hwnd) return hwnd;
        if (GetTickCount() - dwStart >= dwTimeoutMs) return NULL;
        Sleep(kPollMs);
    }
}

/* The window for a command that acts on one: it must be there already, but a
 * short grace covers the moment between two driver runs. */
static HWND NeedTop(const wchar_t *pwszCaption) {
    HWND hwnd = WaitTop(pwszCaption, 2000);
    if (!hwnd) hwnd = FindTop(pwszCaption, FALSE);
    if (!hwnd) Err("no window with caption \"%s\"", Utf8(pwszCaption));
    return hwnd;
}

typedef struct {
    int nId;
    HWND hwnd;
} ChildCtx;

static BOOL CALLBACK FindChildProc(HWND hwnd, LPARAM lParam) {
    ChildCtx *pCtx = (ChildCtx *)lParam;
    if (GetParent(hwnd) == NULL) return TRUE;
    int nId = GetDlgCtrlID(hwnd);
    if ((nId & 0xFFFF) != (pCtx->nId & 0xFFFF)) return TRUE;
    /* A message box has an icon static beside its text; ids may clash there. */
    wchar_t wszClass[64];
    if (GetClassNameW(hwnd, wszClass, 64) && _wcsicmp(wszClass, L"Static") == 0 &&
        (GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        return TRUE;
    pCtx->hwnd = hwnd;
    return FALSE;
}

static HWND FindControl(HWND hwndTop, int nId) {
    ChildCtx ctx = {nId, NULL};
    EnumChildWindows(hwndTop, FindChildProc, (LPARAM)&ctx);
    return ctx.hwnd;
}

static HWND NeedControl(HWND hwndTop, int nId) {
    HWND hwnd = FindControl(hwndTop, nId);
    if (!hwnd) Err("no control with id %d", nId);
    return hwnd;
}

/* --- reading controls ------------------------------------------------------ */

/* The control's own text through WM_GETTEXT (a control of another process
 * keeps its text itself, GetWindowText would not ask it). */
static BOOL ReadText(HWND hwnd, wchar_t *pwsz, int cch) {
    DWORD_PTR dwRes = 0;
    pwsz[0] = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, (WPARAM)cch, (LPARAM)pwsz, SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &dwRes))
        return FALSE;
    pwsz[cch - 1] = 0;
    return TRUE;
}

static BOOL ReadTextLength(HWND hwnd, int *pn) {
    DWORD_PTR dwRes = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kSendTimeoutMs, &dwRes))
        return FALSE;
    *pn = (int)dwRes;
    return TRUE;
}

/* --- arguments ------------------------------------------------------------- */

static BOOL ParseInt(const wchar_t *pwsz, long *pl) {
    wchar_t *pwszEnd = NULL;
    if (!pwsz || !*pwsz) return FALSE;
    *pl = wcstol(pwsz, &pwszEnd, 0);
    return *pwszEnd == 0;
}

static BOOL ParseTimeout(int argc, wchar_t **argv, int i, DWORD *pdw) {
    long l = kDefaultTimeoutMs;
    if (i < argc && (!ParseInt(argv[i], &l) || l < 0)) {
        Err("bad timeout \"%s\"", Utf8(argv[i]));
        return FALSE;
    }
    *pdw = (DWORD)l;
    return TRUE;
}

static BOOL ParseVk(const wchar_t *pwsz, UINT *puVk) {
    static const struct {
        const wchar_t *pwszName;
        UINT uVk;
    } s_keys[] = {{L"RETURN", VK_RETURN}, {L"ENTER", VK_RETURN}, {L"ESCAPE", VK_ESCAPE},
                  {L"ESC", VK_ESCAPE},    {L"TAB", VK_TAB},      {L"SPACE", VK_SPACE},
                  {L"BACK", VK_BACK}};
    for (size_t i = 0; i < sizeof s_keys / sizeof s_keys[0]; i++) {
        if (_wcsicmp(pwsz, s_keys[i].pwszName) == 0) {
            *puVk = s_keys[i].uVk;
            return TRUE;
        }
    }
    long l;
    if (ParseInt(pwsz, &l) && l > 0 && l < 256) {
        *puVk = (UINT)l;
        return TRUE;
    }
    return FALSE;
}

/* --- commands -------------------------------------------------------------- */

typedef int (*CmdFn)(int argc, wchar_t **argv); /* argv[0] is the command */

static int CmdWaitWindow(int argc, wchar_t **argv) {
    DWORD dwTimeout;
    if (!ParseTimeout(argc, argv, 2, &dwTimeout)) return kExitUsage;
    if (WaitTop(argv[1], dwTimeout)) return kExitTrue;
    Err("no window \"%s\" within %lu ms", Utf8(argv[1]), (unsigned long)dwTimeout);
    return kExitFalse;
}

static int CmdWaitGone(int argc, wchar_t **argv) {
    DWORD dwTimeout;
    if (!ParseTimeout(argc, argv, 2, &dwTimeout)) return kExitUsage;
    DWORD dwStart = GetTickCount();
    while (FindTop(argv[1], FALSE)) {
        if (GetTickCount() - dwStart >= dwTimeout) {
            Err("window \"%s\" still there after %lu ms", Utf8(argv[1]), (unsigned long)dwTimeout);
            return kExitFalse;
        }
        Sleep(kPollMs);
    }
    return kExitTrue;
}

static int CmdExists(int argc, wchar_t **argv) {
    (void)argc;
    return FindTop(argv[1], TRUE) ? kExitTrue : kExitFalse;
}

static int CmdMsgboxText(int argc, wchar_t **argv) {
    (void)argc;
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    HWND hwndText = NeedControl(hwnd, 0xFFFF);
    if (!hwndText) return kExitUsage;
    static wchar_t s_wsz[kTextMax];
    if (!ReadText(hwndText, s_wsz, kTextMax)) return kExitFalse;
    Out("%s\n", Utf8(s_wsz));
    return kExitTrue;
}

static int CmdControlText(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    static wchar_t s_wsz[kTextMax];
    if (!ReadText(hwndCtl, s_wsz, kTextMax)) return kExitFalse;
    Out("%s\n", Utf8(s_wsz));
    return kExitTrue;
}

static int CmdWindowText(int argc, wchar_t **argv) {
    (void)argc;
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    static wchar_t s_wsz[kTextMax];
    if (!ReadText(hwnd, s_wsz, kTextMax)) return kExitFalse;
    Out("%s\n", Utf8(s_wsz));
    return kExitTrue;
}

static int CmdTextLength(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    int n = 0;
    if (!ReadTextLength(hwndCtl, &n)) return kExitFalse;
    Out("%d\n", n);
    return kExitTrue;
}

static int CmdControlVisible(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    BOOL bVisible = IsWindowVisible(hwndCtl);
    Out("%s\n", bVisible ? "visible" : "hidden");
    return bVisible ? kExitTrue : kExitFalse;
}

static BOOL GuiInfo(HWND hwnd, GUITHREADINFO *pInfo) {
    memset(pInfo, 0, sizeof *pInfo);
    pInfo->cbSize = sizeof *pInfo;
    return GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, NULL), pInfo);
}

/* wait-control CAPTION ID visible|hidden|focused|text=TEXT [TIMEOUT_MS] */
static int CmdWaitControl(int argc, wchar_t **argv) {
    long lId;
    DWORD dwTimeout;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    const wchar_t *pwszCond = argv[3];
    int nWant; /* 1 visible, 2 hidden, 3 text, 4 focused */
    if (wcscmp(pwszCond, L"visible") == 0)
        nWant = 1;
    else if (wcscmp(pwszCond, L"hidden") == 0)
        nWant = 2;
    else if (wcsncmp(pwszCond, L"text=", 5) == 0)
        nWant = 3;
    else if (wcscmp(pwszCond, L"focused") == 0)
        nWant = 4;
    else {
        Err("condition must be visible, hidden, focused or text=TEXT");
        return kExitUsage;
    }
    if (!ParseTimeout(argc, argv, 4, &dwTimeout)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    static wchar_t s_wsz[kTextMax];
    DWORD dwStart = GetTickCount();
    for (;;) {
        BOOL bMet;
        if (nWant == 1)
            bMet = IsWindowVisible(hwndCtl);
        else if (nWant == 2)
            bMet = !IsWindowVisible(hwndCtl);
        else if (nWant == 3)
            bMet = ReadText(hwndCtl, s_wsz, kTextMax) && wcscmp(s_wsz, pwszCond + 5) == 0;
        else {
            GUITHREADINFO info;
            bMet = GuiInfo(hwnd, &info) && info.hwndFocus == hwndCtl;
        }
        if (bMet) return kExitTrue;
        if (!IsWindow(hwndCtl)) {
            Err("control %ld went away", lId);
            return kExitFalse;
        }
        if (GetTickCount() - dwStart >= dwTimeout) {
            Err("control %ld not %s within %lu ms", lId, Utf8(pwszCond), (unsigned long)dwTimeout);
            return kExitFalse;
        }
        Sleep(kPollMs);
    }
}

static int CmdFocus(int argc, wchar_t **argv) {
    (void)argc;
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    GUITHREADINFO info;
    if (!GuiInfo(hwnd, &info) || !info.hwndFocus) {
        Out("none\n");
        return kExitFalse;
    }
    Out("%d\n", GetDlgCtrlID(info.hwndFocus));
    return kExitTrue;
}

/* A click on the button, delivered through the program's own message loop as
 * a mouse click would be. Posted, so that a button whose handler opens a modal
 * box does not hold the driver. */
static int CmdPress(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndBtn = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndBtn) return kExitUsage;
    return PostMessageW(hwndBtn, BM_CLICK, 0, 0) ? kExitTrue : kExitFalse;
}

/* WM_SETTEXT replaces the text at once; the edit's length limit does not
 * apply to it (as for a program that sets the text). */
static int CmdSetText(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    DWORD_PTR dwRes = 0;
    if (!SendMessageTimeoutW(hwndCtl, WM_SETTEXT, 0, (LPARAM)argv[3], SMTO_ABORTIFHUNG,
                             kSendTimeoutMs, &dwRes) ||
        !dwRes) {
        Err("WM_SETTEXT refused");
        return kExitFalse;
    }
    return kExitTrue;
}

/* One WM_CHAR per character, straight to the edit: what typing leaves after
 * the keyboard layout, so the edit's own rules (its length limit) apply. */
static int CmdType(int argc, wchar_t **argv) {
    (void)argc;
    long lId;
    if (!ParseInt(argv[2], &lId)) return kExitUsage;
    HWND hwnd = NeedTop(argv[1]);
    HWND hwndCtl = hwnd ? NeedControl(hwnd, (int)lId) : NULL;
    if (!hwndCtl) return kExitUsage;
    for (const wchar_t *pwc = argv[3]; *pwc; pwc++) {
        DWORD_PTR dwRes = 0;
        if (!SendMessageTimeoutW(hwndCtl, WM_CHAR, (WPARAM)*pwc, 1, SMTO_ABORTIFHUNG,
                                 kSendTimeoutMs, &dwRes)) {
            Err("WM_CHAR not taken");
            return kExitFalse;
        }
    }
    return kExitTrue;
}

/* A key press as the keyboard delivers it: WM_KEYDOWN then WM_KEYUP posted to
 * the control that has the focus in the window's thread, so the program's
 * message loop (and its dialog handling) sees it first. */
static int CmdKey(int argc, wchar_t **argv) {
    (void)argc;
    UINT uVk;
    if (!ParseVk(argv[2], &uVk)) {
        Err("unknown key \"%s\"", Utf8(argv[2]));
        return kExitUsage;
    }
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    GUITHREADINFO info;
    HWND hwndTarget = (GuiInfo(hwnd, &info) && info.hwndFocus) ? info.hwndFocus : hwnd;
    UINT uScan = MapVirtualKeyW(uVk, 0 /* MAPVK_VK_TO_VSC */);
    LPARAM lDown = 1 | ((LPARAM)(uScan & 0xFF) << 16);
    LPARAM lUp = lDown | ((LPARAM)1 << 30) | ((LPARAM)1 << 31);
    if (!PostMessageW(hwndTarget, WM_KEYDOWN, uVk, lDown)) return kExitFalse;
    /* The key down may already have closed the window (Enter on a dialog): the
     * key up then has nobody to go to, as with a real keyboard, and the press
     * was delivered all the same. */
    if (!PostMessageW(hwndTarget, WM_KEYUP, uVk, lUp) && IsWindow(hwndTarget)) return kExitFalse;
    return kExitTrue;
}

/* The same key through the system's input queue (SendInput): the window is
 * brought to the front first, the keyboard focus decides who gets it. */
static int CmdInputKey(int argc, wchar_t **argv) {
    (void)argc;
    UINT uVk;
    if (!ParseVk(argv[2], &uVk)) {
        Err("unknown key \"%s\"", Utf8(argv[2]));
        return kExitUsage;
    }
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    SetForegroundWindow(hwnd);
    DWORD dwStart = GetTickCount();
    while (GetForegroundWindow() != hwnd) {
        if (GetTickCount() - dwStart >= 5000) {
            Err("window did not come to the front");
            return kExitFalse;
        }
        Sleep(kPollMs);
        SetForegroundWindow(hwnd);
    }
    INPUT in[2];
    memset(in, 0, sizeof in);
    in[0].type = INPUT_KEYBOARD;
    in[0].ki.wVk = (WORD)uVk;
    in[1] = in[0];
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, in, sizeof in[0]) == 2 ? kExitTrue : kExitFalse;
}

static int CmdClose(int argc, wchar_t **argv) {
    (void)argc;
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? kExitTrue : kExitFalse;
}

/* left top right bottom, the screen size, and whether it is topmost */
static int CmdWindowRect(int argc, wchar_t **argv) {
    (void)argc;
    HWND hwnd = NeedTop(argv[1]);
    if (!hwnd) return kExitUsage;
    RECT rc, rcDesk;
    if (!GetWindowRect(hwnd, &rc) || !GetWindowRect(GetDesktopWindow(), &rcDesk)) return kExitFalse;
    BOOL bTopmost = (GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    Out("%ld %ld %ld %ld screen %ld %ld %s\n", rc.left, rc.top, rc.right, rc.bottom,
        rcDesk.right - rcDesk.left, rcDesk.bottom - rcDesk.top, bTopmost ? "topmost" : "normal");
    return kExitTrue;
}

static BOOL CALLBACK ListProc(HWND hwnd, LPARAM lParam) {
    (void)lParam;
    wchar_t wszText[256], wszClass[64];
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwnd, &dwPid);
    if (GetWindowTextW(hwnd, wszText, 256) <= 0) wszText[0] = 0;
    if (!GetClassNameW(hwnd, wszClass, 64)) wszClass[0] = 0;
    Out("%p pid=%lu %s ", (void *)hwnd, (unsigned long)dwPid, IsWindowVisible(hwnd) ? "visible" : "hidden");
    Out("class=%s ", Utf8(wszClass));
    Out("\"%s\"\n", Utf8(wszText));
    return TRUE;
}

/* The system's default language and ANSI code page, as the program under test sees them. */
static int CmdSystemLang(int argc, wchar_t **argv) {
    (void)argc;
    (void)argv;
    Out("%u %u\n", (unsigned)GetSystemDefaultLangID(), (unsigned)GetACP());
    return kExitTrue;
}

/* Starts PROGRAM on a window station and desktop of its own, which nobody
 * sees (as a service's), and waits at most MS for it to end: prints the
 * station's visibility, then "exit N" (exit status 0), or "still running"
 * after MS, when it is ended (exit status 1). */
static int CmdRunOnStation(int argc, wchar_t **argv) {
    (void)argc;
    DWORD dwTimeout = (DWORD)wcstoul(argv[1], NULL, 10);
    HWINSTA hStation = CreateWindowStationW(L"qxunseen", 0, WINSTA_ALL_ACCESS, NULL);
    if (!hStation) {
        Err("CreateWindowStation failed, error %lu", (unsigned long)GetLastError());
        return kExitUsage;
    }
    USEROBJECTFLAGS flags = {0};
    DWORD cbNeeded = 0;
    if (GetUserObjectInformationW(hStation, UOI_FLAGS, &flags, sizeof flags, &cbNeeded))
        Out("station visible=%u\n", (unsigned)(flags.dwFlags & WSF_VISIBLE));
    /* The desktop is made on the station while it is this process's one. */
    HWINSTA hOwn = GetProcessWindowStation();
    HDESK hDesk = NULL;
    if (SetProcessWindowStation(hStation)) {
        hDesk = CreateDesktopW(L"qxdesk", NULL, NULL, 0, GENERIC_ALL, NULL);
        SetProcessWindowStation(hOwn);
    }
    if (!hDesk) {
        Err("CreateDesktop failed, error %lu", (unsigned long)GetLastError());
        CloseWindowStation(hStation);
        return kExitUsage;
    }
    STARTUPINFOW si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    wchar_t wszDesktop[] = L"qxunseen\\qxdesk";
    si.lpDesktop = wszDesktop;
    wchar_t wszCmd[MAX_PATH + 3];
    _snwprintf(wszCmd, MAX_PATH + 2, L"\"%ls\"", argv[2]);
    wszCmd[MAX_PATH + 2] = 0;
    int rc = kExitUsage;
    if (!CreateProcessW(argv[2], wszCmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        Err("CreateProcess failed, error %lu", (unsigned long)GetLastError());
    } else if (WaitForSingleObject(pi.hProcess, dwTimeout) == WAIT_OBJECT_0) {
        DWORD dwCode = 0;
        GetExitCodeProcess(pi.hProcess, &dwCode);
        Out("exit %lu\n", (unsigned long)dwCode);
        rc = kExitTrue;
    } else {
        Out("still running\n");
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, 5000);
        rc = kExitFalse;
    }
    if (rc != kExitUsage) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseDesktop(hDesk);
    CloseWindowStation(hStation);
    return rc;
}

static int CmdList(int argc, wchar_t **argv) {
    (void)argc;
    (void)argv;
    EnumWindows(ListProc, 0);
    return kExitTrue;
}

static const struct {
    const wchar_t *pwszName;
    int nArgsMin, nArgsMax; /* after the command name */
    CmdFn fn;
    const char *pszArgs, *pszHelp;
} s_cmds[] = {
    {L"wait-window", 1, 2, CmdWaitWindow, "CAPTION [TIMEOUT_MS]", "wait for a visible top-level window"},
    {L"wait-gone", 1, 2, CmdWaitGone, "CAPTION [TIMEOUT_MS]", "wait until no such window exists"},
    {L"exists", 1, 1, CmdExists, "CAPTION", "exit 0 when a visible such window exists, else 1"},
    {L"msgbox-text", 1, 1, CmdMsgboxText, "CAPTION", "print a message box's text"},
    {L"window-text", 1, 1, CmdWindowText, "CAPTION", "print the window's caption"},
    {L"control-text", 2, 2, CmdControlText, "CAPTION ID", "print a control's text"},
    {L"text-length", 2, 2, CmdTextLength, "CAPTION ID", "print a control's text length"},
    {L"control-visible", 2, 2, CmdControlVisible, "CAPTION ID", "exit 0 when visible, 1 when hidden"},
    {L"wait-control", 3, 4, CmdWaitControl, "CAPTION ID visible|hidden|focused|text=TEXT [TIMEOUT_MS]",
     "wait for a control's state"},
    {L"focus", 1, 1, CmdFocus, "CAPTION", "print the id of the control with the keyboard focus"},
    {L"press", 2, 2, CmdPress, "CAPTION ID", "click a button"},
    {L"settext", 3, 3, CmdSetText, "CAPTION ID TEXT", "set a control's text (WM_SETTEXT)"},
    {L"type", 3, 3, CmdType, "CAPTION ID TEXT", "type TEXT into a control (WM_CHAR)"},
    {L"key", 2, 2, CmdKey, "CAPTION VK", "post a key to the focused control (RETURN, ESCAPE, TAB, SPACE, BACK or a number)"},
    {L"input-key", 2, 2, CmdInputKey, "CAPTION VK", "bring the window to the front and SendInput the key"},
    {L"close", 1, 1, CmdClose, "CAPTION", "post WM_CLOSE"},
    {L"window-rect", 1, 1, CmdWindowRect, "CAPTION", "print left top right bottom, the screen size, topmost or normal"},
    {L"system-lang", 0, 0, CmdSystemLang, "", "print the system's default language id and ANSI code page"},
    {L"run-on-station", 2, 2, CmdRunOnStation, "MS PROGRAM",
     "start PROGRAM on a window station of its own, which nobody sees; wait at most MS for its end"},
    {L"list", 0, 0, CmdList, "", "list the top-level windows"},
};

static void Usage(void) {
    Err("usage: qxdriver COMMAND ARGS...");
    for (size_t i = 0; i < sizeof s_cmds / sizeof s_cmds[0]; i++)
        Err("  %s %s\n      %s", Utf8(s_cmds[i].pwszName), s_cmds[i].pszArgs, s_cmds[i].pszHelp);
}

int main(void) {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) {
        Usage();
        return kExitUsage;
    }
    for (size_t i = 0; i < sizeof s_cmds / sizeof s_cmds[0]; i++) {
        if (wcscmp(argv[1], s_cmds[i].pwszName) != 0) continue;
        int nArgs = argc - 2;
        if (nArgs < s_cmds[i].nArgsMin || nArgs > s_cmds[i].nArgsMax) {
            Err("usage: qxdriver %s %s", Utf8(s_cmds[i].pwszName), s_cmds[i].pszArgs);
            return kExitUsage;
        }
        int rc = s_cmds[i].fn(argc - 1, argv + 1);
        LocalFree(argv);
        return rc;
    }
    Err("unknown command \"%s\"", Utf8(argv[1]));
    Usage();
    LocalFree(argv);
    return kExitUsage;
}
