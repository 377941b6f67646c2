// Windows, dialogs and the thread's message queue.
//
// A window is an object whose address is its HWND, valid while it is in the
// live set. The one dialog template is IDD_CHKPWD_DLG, built from the same
// description as Setup.rc (res/chkpwd_dlg.def). When the queue is empty,
// GetMessageA turns the terminal into the dialog (uiterm.cpp): the answer typed
// there arrives as the keys and clicks a user would give the dialog. Windows
// are made and used from one thread, as in the launcher.
#include <stdlib.h>
#include <strings.h>

#include <deque>
#include <set>
#include <string>
#include <vector>

#include "standin/internal.h"
#include "standin/testhooks.h"
#include "standin/ui_term.h"
#include "res/resource.h"

namespace qx {

namespace {

// ---- the dialog template --------------------------------------------------

struct DlgHeader {
    int id;
    int x, y, cx, cy;
    DWORD style;
    const char *caption;
};
struct DlgItem {
    int id;
    const char *cls;
    const char *text;
    int x, y, cx, cy;
    DWORD style;
};

const DlgHeader kChkPwdDlg[] = {
#define QX_DIALOG(id, lang, sublang, x, y, cx, cy, style, exstyle, caption, pointsize, face, weight, italic, charset) \
    {id, x, y, cx, cy, (DWORD)(style), caption},
#define QX_CONTROL(...)
#include "res/chkpwd_dlg.def"
#undef QX_DIALOG
#undef QX_CONTROL
};
const DlgItem kChkPwdItems[] = {
#define QX_DIALOG(...)
#define QX_CONTROL(id, cls, text, x, y, cx, cy, style) {id, cls, text, x, y, cx, cy, (DWORD)(style)},
#include "res/chkpwd_dlg.def"
#undef QX_DIALOG
#undef QX_CONTROL
};

// Dialog units to pixels: Tahoma 8 on a 96-dpi screen has an average character
// of 6 x 13 pixels, which is 4 x 8 dialog units.
const int kBaseX = 6, kBaseY = 13;
int dlu_x(int v) { return (v * kBaseX + (v < 0 ? -2 : 2)) / 4; }  // rounded like MulDiv
int dlu_y(int v) { return (v * kBaseY + (v < 0 ? -4 : 4)) / 8; }
// The dialog's frame and caption bar, in pixels.
const int kFrame = 3, kCaption = 19;
const LONG kScreenW = 1024, kScreenH = 768;
// An edit control takes this many characters until EM_LIMITTEXT says otherwise.
const size_t kDefaultEditLimit = 32767;

// ---- windows --------------------------------------------------------------

enum WinKind { W_DESKTOP, W_DIALOG, W_EDIT, W_BUTTON, W_STATIC };

struct Window {
    WinKind kind = W_STATIC;
    Window *parent = nullptr;
    int id = 0;
    DWORD style = 0;
    std::string text;
    bool visible = false;
    RECT rc = {};  // pixels, relative to the parent's client area (the screen for a dialog)
    size_t limit = kDefaultEditLimit;
    DLGPROC proc = nullptr;
    std::vector<Window *> children;  // template order
    unsigned serial = 0;             // creation order of dialogs
    bool ended = false;
    bool destroying = false;
    INT_PTR result = 0;
};

std::set<Window *> &live() {
    static std::set<Window *> *s = new std::set<Window *>;  // outlives every static destructor
    return *s;
}

Window *desktop() {
    static Window *d = [] {
        Window *w = new Window;
        w->kind = W_DESKTOP;
        w->visible = true;
        w->rc = {0, 0, kScreenW, kScreenH};
        return w;
    }();
    return d;
}

Window *g_pFocus = nullptr;
unsigned g_nSerial = 0;

thread_local std::deque<MSG> t_posted;
thread_local bool t_bQuit = false;
thread_local int t_nQuitCode = 0;

HWND hwnd_of(Window *w) { return reinterpret_cast<HWND>(w); }

Window *lookup(HWND h) {
    Window *w = reinterpret_cast<Window *>(h);
    if (!w) return nullptr;
    if (w == desktop() || live().count(w)) return w;
    return nullptr;
}

// The live window behind a handle, or null with the last error set.
Window *window_of(HWND h) {
    Window *w = lookup(h);
    if (!w) set_error(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

bool alive(Window *w) { return w && (w == desktop() || live().count(w)); }

bool within(Window *w, Window *dlg) { return w && (w == dlg || w->parent == dlg); }

Window *find_item(Window *dlg, int id) {
    for (Window *c : dlg->children)
        if (c->id == id) return c;
    return nullptr;
}

RECT screen_rect(Window *w);

POINT client_origin(Window *w) {
    RECT r = screen_rect(w);
    POINT p = {r.left, r.top};
    if (w->kind == W_DIALOG) {
        p.x += kFrame;
        p.y += kFrame + ((w->style & WS_CAPTION) == WS_CAPTION ? kCaption : 0);
    }
    return p;
}

RECT screen_rect(Window *w) {
    RECT r = w->rc;
    if (w->parent) {
        POINT o = client_origin(w->parent);
        r.left += o.x;
        r.right += o.x;
        r.top += o.y;
        r.bottom += o.y;
    }
    return r;
}

LRESULT copy_text(const std::string &text, char *pBuf, WPARAM cch) {
    if (!pBuf || cch == 0) return 0;
    size_t n = text.size() < cch - 1 ? text.size() : cch - 1;
    memcpy(pBuf, text.data(), n);
    pBuf[n] = '\0';
    return (LRESULT)n;
}

LRESULT send(Window *w, UINT msg, WPARAM wp, LPARAM lp);

// What the window classes themselves do with a message.
LRESULT default_proc(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_SETTEXT:
        // Not bound by EM_LIMITTEXT: that limit is for typing only.
        w->text = lp ? reinterpret_cast<const char *>(lp) : "";
        return TRUE;
    case WM_GETTEXTLENGTH: return (LRESULT)w->text.size();
    case WM_GETTEXT: return copy_text(w->text, reinterpret_cast<char *>(lp), wp);
    case EM_LIMITTEXT:
        if (w->kind == W_EDIT) w->limit = wp ? (size_t)wp : 0x7FFFFFFE;
        return 0;
    case BM_CLICK:
        if (w->kind == W_BUTTON && w->parent)
            send(w->parent, WM_COMMAND, MAKEWPARAM(w->id, BN_CLICKED), reinterpret_cast<LPARAM>(w));
        return 0;
    default: return 0;
    }
}

// A dialog's messages go to its procedure first; what it leaves (FALSE) gets
// the default handling, as the dialog manager does.
LRESULT send(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
    if (w->kind == W_DIALOG && w->proc) {
        INT_PTR r = w->proc(hwnd_of(w), msg, wp, lp);
        if (r) return r;
        if (!alive(w)) return 0;
    }
    return default_proc(w, msg, wp, lp);
}

void post(Window *w, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m = {};
    m.hwnd = hwnd_of(w);
    m.message = msg;
    m.wParam = wp;
    m.lParam = lp;
    t_posted.push_back(m);
}

// Frees a window and its controls; their queued messages go with them.
void release(Window *w) {
    for (Window *c : w->children) {
        c->parent = nullptr;
        release(c);
    }
    w->children.clear();
    if (w->parent) {
        std::vector<Window *> &sib = w->parent->children;
        for (size_t i = 0; i < sib.size(); i++)
            if (sib[i] == w) {
                sib.erase(sib.begin() + (long)i);
                break;
            }
    }
    live().erase(w);
    if (g_pFocus == w) g_pFocus = nullptr;
    for (size_t i = 0; i < t_posted.size();) {
        if (t_posted[i].hwnd == hwnd_of(w)) t_posted.erase(t_posted.begin() + (long)i);
        else i++;
    }
    delete w;
}

WinKind kind_of_class(const char *cls) {
    if (strcasecmp(cls, "EDIT") == 0) return W_EDIT;
    if (strcasecmp(cls, "BUTTON") == 0) return W_BUTTON;
    return W_STATIC;
}

// ---- the terminal as the dialog -------------------------------------------

// The dialog that the terminal answers: the newest one still running.
Window *answering_dialog() {
    Window *best = nullptr;
    for (Window *w : live())
        if (w->kind == W_DIALOG && !w->ended && !w->destroying && (!best || w->serial > best->serial)) best = w;
    return best;
}

// Where typed text goes: the focused edit control, else the first one.
Window *typing_box(Window *dlg) {
    if (g_pFocus && g_pFocus->parent == dlg && g_pFocus->kind == W_EDIT) return g_pFocus;
    for (Window *c : dlg->children)
        if (c->kind == W_EDIT) return c;
    return nullptr;
}

bool is_default_button(const Window *w) {
    return w->kind == W_BUTTON && (w->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

// The button that Enter presses: the focused push button, else the default one.
Window *enter_button(Window *dlg) {
    if (g_pFocus && g_pFocus->parent == dlg && g_pFocus->kind == W_BUTTON) return g_pFocus;
    for (Window *c : dlg->children)
        if (is_default_button(c)) return c;
    return nullptr;
}

std::string render(Window *dlg) {
    std::string s = "\n== " + gbk_to_utf8(dlg->text.c_str()) + (dlg->visible ? "" : " (hidden)") + " ==\n";
    for (Window *c : dlg->children)
        if (c->kind == W_STATIC && c->visible && !c->text.empty()) s += gbk_to_utf8(c->text.c_str()) + "\n";
    std::string keys;
    for (Window *c : dlg->children) {
        if (c->kind != W_BUTTON || !c->visible) continue;
        const char *key = is_default_button(c) ? "Enter" : c->id == IDCANCEL ? "Ctrl-D" : nullptr;
        if (key) keys += "[" + gbk_to_utf8(c->text.c_str()) + "] " + key + "   ";
    }
    s += keys + "(close: Ctrl-C)\n> ";
    return s;
}

// Shows the dialog, reads the answer and queues what the user did.
void answer_from_terminal(Window *dlg) {
    Window *box = typing_box(dlg);
    std::string line;
    TermAnswer a = term_ask(render(dlg), box && (box->style & ES_PASSWORD), &line);
    Window *target = within(g_pFocus, dlg) ? g_pFocus : dlg;
    switch (a) {
    case TERM_LINE:
        if (line == "\x1b") {
            post(target, WM_KEYDOWN, VK_ESCAPE, 0);
            break;
        }
        // Typed into the box, which the dialog manager selected when it got the
        // focus: the line replaces the text, cut at the box's limit.
        if (box) box->text = line.substr(0, box->limit);
        post(target, WM_KEYDOWN, VK_RETURN, 0);
        break;
    case TERM_END:
        post(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(find_item(dlg, IDCANCEL)));
        break;
    case TERM_INTERRUPT: post(dlg, WM_CLOSE, 0, 0); break;
    }
}

bool wanted(const MSG &m, Window *filter, UINT nMin, UINT nMax) {
    if (filter) {
        Window *w = lookup(m.hwnd);
        if (!w || (w != filter && w->parent != filter)) return false;
    }
    if ((nMin || nMax) && (m.message < nMin || m.message > nMax)) return false;
    return true;
}

}  // namespace

}  // namespace qx

using namespace qx;

// ---- dialogs --------------------------------------------------------------

HWND CreateDialogParamA(HINSTANCE, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
    if (fault("CreateDialogParamA")) return nullptr;
    if (reinterpret_cast<uintptr_t>(lpTemplateName) != IDD_CHKPWD_DLG) {
        set_error(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (hWndParent && !window_of(hWndParent)) return nullptr;

    const DlgHeader &h = kChkPwdDlg[0];
    Window *dlg = new Window;
    dlg->kind = W_DIALOG;
    dlg->style = h.style;
    dlg->text = h.caption;
    dlg->proc = lpDialogFunc;
    dlg->serial = ++g_nSerial;
    int nc_y = (h.style & WS_CAPTION) == WS_CAPTION ? kCaption : 0;
    dlg->rc.left = dlu_x(h.x);
    dlg->rc.top = dlu_y(h.y);
    dlg->rc.right = dlg->rc.left + dlu_x(h.cx) + 2 * kFrame;
    dlg->rc.bottom = dlg->rc.top + dlu_y(h.cy) + 2 * kFrame + nc_y;
    live().insert(dlg);

    Window *first = nullptr;  // the first tab stop gets the focus
    for (const DlgItem &it : kChkPwdItems) {
        Window *c = new Window;
        c->kind = kind_of_class(it.cls);
        c->parent = dlg;
        c->id = it.id;
        c->style = it.style;
        c->text = it.text;
        c->visible = (it.style & WS_VISIBLE) != 0;
        c->rc.left = dlu_x(it.x);
        c->rc.top = dlu_y(it.y);
        c->rc.right = c->rc.left + dlu_x(it.cx);
        c->rc.bottom = c->rc.top + dlu_y(it.cy);
        dlg->children.push_back(c);
        live().insert(c);
        if (!first && c->visible && (c->style & WS_TABSTOP)) first = c;
    }

    // The dialog stays hidden while it initialises, then shows if its style says so.
    LRESULT r = send(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), dwInitParam);
    if (!alive(dlg)) return nullptr;
    if (r && alive(first)) g_pFocus = first;
    if (h.style & WS_VISIBLE) dlg->visible = true;
    return hwnd_of(dlg);
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    if (fault("EndDialog")) return FALSE;
    Window *w = window_of(hDlg);
    if (!w) return FALSE;
    w->ended = true;
    w->result = nResult;
    w->visible = false;
    return TRUE;
}

BOOL DestroyWindow(HWND hWnd) {
    if (fault("DestroyWindow")) return FALSE;
    Window *w = window_of(hWnd);
    if (!w) return FALSE;
    if (w == desktop()) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (w->destroying) return TRUE;
    w->destroying = true;
    w->visible = false;
    send(w, WM_DESTROY, 0, 0);  // the controls have no procedure to tell
    if (alive(w)) release(w);
    return TRUE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    if (fault("GetDlgItem")) return nullptr;
    Window *dlg = window_of(hDlg);
    if (!dlg) return nullptr;
    Window *c = find_item(dlg, nIDDlgItem);
    if (!c) set_error(ERROR_CONTROL_ID_NOT_FOUND);
    return hwnd_of(c);
}

BOOL SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString) {
    if (fault("SetDlgItemTextA")) return FALSE;
    Window *dlg = window_of(hDlg);
    if (!dlg) return FALSE;
    Window *c = find_item(dlg, nIDDlgItem);
    if (!c) {
        set_error(ERROR_CONTROL_ID_NOT_FOUND);
        return FALSE;
    }
    send(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString));
    return TRUE;
}

// ---- windows --------------------------------------------------------------

BOOL SetWindowTextA(HWND hWnd, LPCSTR lpString) {
    if (fault("SetWindowTextA")) return FALSE;
    Window *w = window_of(hWnd);
    if (!w) return FALSE;
    send(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString));
    return TRUE;
}

int GetWindowTextLengthA(HWND hWnd) {
    if (fault("GetWindowTextLengthA")) return 0;
    Window *w = window_of(hWnd);
    if (!w) return 0;
    return (int)send(w, WM_GETTEXTLENGTH, 0, 0);
}

int GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
    if (lpString && nMaxCount > 0) lpString[0] = '\0';
    if (fault("GetWindowTextA")) return 0;
    Window *w = window_of(hWnd);
    if (!w) return 0;
    if (!lpString || nMaxCount <= 0) return 0;
    return (int)send(w, WM_GETTEXT, (WPARAM)nMaxCount, reinterpret_cast<LPARAM>(lpString));
}

LRESULT SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (fault("SendMessageA")) return 0;
    Window *w = window_of(hWnd);
    if (!w) return 0;
    return send(w, Msg, wParam, lParam);
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    if (fault("ShowWindow")) return FALSE;
    Window *w = window_of(hWnd);
    if (!w) return FALSE;
    BOOL bWasVisible = w->visible;
    w->visible = nCmdShow != SW_HIDE;
    return bWasVisible;
}

BOOL UpdateWindow(HWND hWnd) {
    if (fault("UpdateWindow")) return FALSE;
    return window_of(hWnd) ? TRUE : FALSE;
}

HWND SetFocus(HWND hWnd) {
    if (fault("SetFocus")) return nullptr;
    Window *w = nullptr;
    if (hWnd && !(w = window_of(hWnd))) return nullptr;
    Window *prev = g_pFocus;
    g_pFocus = w;
    return hwnd_of(prev);
}

HWND GetDesktopWindow(void) {
    (void)fault("GetDesktopWindow");  // cannot fail: counted only
    return hwnd_of(desktop());
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (fault("GetWindowRect")) return FALSE;
    Window *w = window_of(hWnd);
    if (!w) return FALSE;
    if (!lpRect) {
        set_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = screen_rect(w);
    return TRUE;
}

BOOL SetWindowPos(HWND hWnd, HWND, int X, int Y, int cx, int cy, UINT uFlags) {
    if (fault("SetWindowPos")) return FALSE;
    Window *w = window_of(hWnd);
    if (!w) return FALSE;
    if (w == desktop()) {
        set_error(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The place in the z-order is not kept: there is one window on this screen.
    if (!(uFlags & SWP_NOMOVE)) {
        LONG width = w->rc.right - w->rc.left, height = w->rc.bottom - w->rc.top;
        w->rc = {X, Y, X + width, Y + height};
    }
    if (!(uFlags & SWP_NOSIZE)) {
        w->rc.right = w->rc.left + cx;
        w->rc.bottom = w->rc.top + cy;
    }
    if (uFlags & SWP_SHOWWINDOW) w->visible = true;
    if (uFlags & SWP_HIDEWINDOW) w->visible = false;
    return TRUE;
}

// ---- messages -------------------------------------------------------------

void PostQuitMessage(int nExitCode) {
    (void)fault("PostQuitMessage");  // cannot fail: counted only
    t_bQuit = true;
    t_nQuitCode = nExitCode;
}

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (fault("GetMessageA")) return -1;
    if (!lpMsg) {
        set_error(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Window *filter = nullptr;
    if (hWnd && !(filter = window_of(hWnd))) return -1;
    for (;;) {
        for (size_t i = 0; i < t_posted.size(); i++) {
            if (!wanted(t_posted[i], filter, wMsgFilterMin, wMsgFilterMax)) continue;
            *lpMsg = t_posted[i];
            t_posted.erase(t_posted.begin() + (long)i);
            return TRUE;
        }
        // The quit message comes when nothing else is queued, before input.
        if (t_bQuit) {
            t_bQuit = false;
            MSG m = {};
            m.message = WM_QUIT;
            m.wParam = (WPARAM)t_nQuitCode;
            *lpMsg = m;
            return FALSE;
        }
        // Windows would wait for ever when no window can get input; here that
        // is an error, so that a caller never hangs.
        // Nobody answers a dialog on a station that nobody sees.
        Window *dlg = station_visible() ? answering_dialog() : nullptr;
        bool bFiltered = wMsgFilterMin || wMsgFilterMax || (filter && !within(filter, dlg));
        if (!dlg || bFiltered) {
            set_error(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        answer_from_terminal(dlg);
    }
}

BOOL IsDialogMessageA(HWND hDlg, LPMSG lpMsg) {
    if (fault("IsDialogMessageA")) return FALSE;
    if (!lpMsg) return FALSE;
    Window *dlg = lookup(hDlg);
    Window *target = lookup(lpMsg->hwnd);
    if (!dlg || dlg->kind != W_DIALOG || !target || !within(target, dlg)) return FALSE;
    if (lpMsg->message == WM_KEYDOWN && (lpMsg->wParam == VK_RETURN || lpMsg->wParam == VK_ESCAPE)) {
        // Enter presses the default button, Escape is Cancel.
        Window *btn;
        int id;
        if (lpMsg->wParam == VK_RETURN) {
            btn = enter_button(dlg);
            id = btn ? btn->id : IDOK;
        } else {
            btn = find_item(dlg, IDCANCEL);
            id = IDCANCEL;
        }
        send(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(btn));
        return TRUE;
    }
    send(target, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    return TRUE;
}

BOOL TranslateMessage(const MSG *lpMsg) {
    (void)fault("TranslateMessage");  // cannot fail: counted only
    // Keys are not turned into characters: the terminal gives whole lines.
    return lpMsg && lpMsg->message == WM_KEYDOWN;
}

LRESULT DispatchMessageA(const MSG *lpMsg) {
    if (fault("DispatchMessageA")) return 0;
    if (!lpMsg || !lpMsg->hwnd) return 0;
    Window *w = window_of(lpMsg->hwnd);
    if (!w) return 0;
    return send(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// ---- test interface -------------------------------------------------------

int qx_test_open_windows(void) { return (int)live().size(); }

int qx_test_dialog_ended(HWND hDlg, INT_PTR *pnResult) {
    Window *w = lookup(hDlg);
    if (!w || !w->ended) return 0;
    if (pnResult) *pnResult = w->result;
    return 1;
}

HWND qx_test_focus(void) { return hwnd_of(g_pFocus); }

int qx_test_window_visible(HWND hWnd) {
    Window *w = lookup(hWnd);
    return w && w->visible ? 1 : 0;
}

namespace {
// Run by qx_test_reset: windows left by a test go without WM_DESTROY.
void reset_ui(void) {
    while (!live().empty()) {
        Window *w = *live().begin();
        while (w->parent) w = w->parent;
        release(w);
    }
    g_pFocus = nullptr;
    t_posted.clear();
    t_bQuit = false;
    t_nQuitCode = 0;
    qx_test_set_dialog_io(-1, -1);
}
[[maybe_unused]] const bool g_reset_registered = (qx::on_test_reset(reset_ui), true);
}  // namespace
