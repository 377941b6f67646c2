// The stand-in's windows, dialog template, message queue and the terminal that
// answers the dialog.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "standin/testhooks.h"
#include "platform/winapi.h"
#include "res/resource.h"
#include "support/dialog_term.h"
#include "support/machine.h"

namespace {

// One record per message the dialog procedure receives. The password text is captured only for
// WM_COMMAND, so a test can see what the box held when a button fired. Visibility is captured so a
// test can check that the dialog stays hidden during WM_INITDIALOG.
struct Seen {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::string box;  // the password box's text when a command came
    bool visible;     // the dialog's visibility when the message came
};

// Every message RecordingProc received, in arrival order; SetUp clears it, and so does each pass
// of the loops that create several dialogs.
std::vector<Seen> g_seen;
WPARAM g_nLimit;        // EM_LIMITTEXT sent at WM_INITDIALOG; 0: none
bool g_bQuitOnCommand;  // post the quit message (code = command id) on every command
// When set, WM_DESTROY posts a quit message, so a test can find it still queued after the window
// is gone.
bool g_bQuitOnDestroy;
// Returned from WM_INITDIALOG: TRUE lets the dialog give focus to its first tab stop, and FALSE
// leaves the focus untouched (checked in InitialisationReturningFalseLeavesTheFocusAlone).
INT_PTR g_nInitResult;

// Records the message before acting on it, so handled messages also appear in g_seen. Commands and
// WM_CLOSE return TRUE to mark them handled. WM_CLOSE always posts quit code 0, which is what ends
// RunLoop after Ctrl-C.
INT_PTR CALLBACK RecordingProc(HWND hDlg, UINT msg, WPARAM wp, LPARAM lp) {
    Seen s = {msg, wp, lp, "", qx_test_window_visible(hDlg) != 0};
    if (msg == WM_COMMAND) {
        char buf[256];
        // GetWindowTextA copies at most 255 characters plus the terminator into this buffer, so a
        // longer box would be recorded cut.
        GetWindowTextA(GetDlgItem(hDlg, IDC_PWD_EDIT), buf, sizeof buf);
        s.box = buf;
    }
    g_seen.push_back(s);
    switch (msg) {
    case WM_INITDIALOG:
        // Sent only when nonzero, so a zero limit means no EM_LIMITTEXT reaches the box at all and
        // typing is unbounded.
        if (g_nLimit) SendMessageA(GetDlgItem(hDlg, IDC_PWD_EDIT), EM_LIMITTEXT, g_nLimit, 0);
        return g_nInitResult;
    case WM_COMMAND:
        // The quit code is the command id; a Cancel click, for example, ends the loop with
        // IDCANCEL in the quit message's wParam.
        if (g_bQuitOnCommand) PostQuitMessage(LOWORD(wp));
        return TRUE;
    case WM_CLOSE:
        PostQuitMessage(0);
        return TRUE;
    case WM_DESTROY:
        if (g_bQuitOnDestroy) PostQuitMessage(0);
        return FALSE;
    }
    return FALSE;
}

// Filters g_seen by message while keeping the order, returning copies, so later clears of g_seen
// do not affect the result.
std::vector<Seen> Seen_(UINT msg) {
    std::vector<Seen> out;
    for (const Seen &s : g_seen)
        if (s.msg == msg) out.push_back(s);
    return out;
}

std::string Text(HWND hWnd) {
    char buf[512];
    // The string is built from the returned count, so a failed call (count 0) gives an empty
    // string instead of reading an unset buffer.
    int n = GetWindowTextA(hWnd, buf, sizeof buf);
    return std::string(buf, n > 0 ? (size_t)n : 0);
}

// The entry point's loop; gives up after a few failed fetches instead of spinning.
int RunLoop(HWND hDlg) {
    MSG msg;
    BOOL r;
    int nErrors = 0;
    // GetMessageA returns 0 for WM_QUIT, -1 for an error and nonzero otherwise, so a -1 must be
    // caught before it is treated as a message.
    while ((r = GetMessageA(&msg, NULL, 0, 0)) != 0) {
        if (r == -1) {
            // Three errors are tolerated and the fourth ends the loop. The count is returned, so
            // tests expect 0 from a clean run.
            if (++nErrors > 3) break;
            continue;
        }
        // IsDialogMessageA goes first, so Enter and Escape sent to the box become button commands.
        // Only messages it does not take are translated and dispatched.
        if (!IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    return nErrors;
}

// Resets the globals before each test. By default every command posts a quit message, so RunLoop
// stops at the first button.
class UiTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        g_seen.clear();
        g_nLimit = 0;
        g_bQuitOnCommand = true;
        g_bQuitOnDestroy = false;
        g_nInitResult = TRUE;
    }
    void TearDown() override {
        // Each test must destroy every dialog it created. EndDialog alone does not count, because
        // it only hides the window.
        EXPECT_EQ(qx_test_open_windows(), 0) << "a window was left";
        MachineTest::TearDown();
    }
    // Takes no instance and no parent. The 77 passed here comes back as WM_INITDIALOG's lParam,
    // where the first test checks it.
    HWND Create() { return CreateDialogParamA(NULL, MAKEINTRESOURCEA(IDD_CHKPWD_DLG), NULL, RecordingProc, 77); }
};

TEST_F(UiTest, CreateBuildsTheTemplateAndInitialises) {
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    // The template builds five child controls under the dialog window.
    EXPECT_EQ(qx_test_open_windows(), 6);  // the dialog and its five controls
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen[0].msg, (UINT)WM_INITDIALOG);
    // WM_INITDIALOG's wParam is the control that will get the focus, here the edit box.
    EXPECT_EQ(g_seen[0].wp, (WPARAM)GetDlgItem(hDlg, IDC_PWD_EDIT)) << "the first tab stop";
    EXPECT_EQ(g_seen[0].lp, 77);
    EXPECT_FALSE(g_seen[0].visible) << "hidden while it initialises";
    EXPECT_TRUE(qx_test_window_visible(hDlg)) << "the template is WS_VISIBLE";
    EXPECT_EQ(qx_test_focus(), GetDlgItem(hDlg, IDC_PWD_EDIT));
    EXPECT_EQ(Text(hDlg), "IDD_CHKPWD_DLG");

    struct {
        int id;
        const char *text;
    } const controls[] = {
        {IDC_PWD_EDIT, ""}, {IDOK, "OK"}, {IDCANCEL, "Cancel"}, {IDC_STATIC, "Static"}, {IDC_PWD_ERROR, "Static"},
    };
    for (const auto &c : controls) {
        HWND h = GetDlgItem(hDlg, c.id);
        ASSERT_NE(h, nullptr) << c.id;
        EXPECT_EQ(Text(h), c.text) << c.id;
        EXPECT_TRUE(qx_test_window_visible(h)) << c.id;
    }
    // The error is cleared first, so the check proves that GetDlgItem itself set it.
    SetLastError(0);
    EXPECT_EQ(GetDlgItem(hDlg, 999), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
    EXPECT_FALSE(SetDlgItemTextA(hDlg, 999, "x"));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CONTROL_ID_NOT_FOUND);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, InitialisationReturningFalseLeavesTheFocusAlone) {
    // With FALSE the dialog must not choose a focus itself, so none is set.
    g_nInitResult = FALSE;
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    EXPECT_EQ(qx_test_focus(), nullptr);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, CreateFailures) {
    // Each failure below must return NULL with its own error code, and it must neither call the
    // procedure nor leave a window.
    EXPECT_EQ(CreateDialogParamA(NULL, MAKEINTRESOURCEA(135), NULL, RecordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(CreateDialogParamA(NULL, "CHKPWD", NULL, RecordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    int nBogus = 0;
    // The address of a local int is not a window handle, so the parent is refused.
    EXPECT_EQ(CreateDialogParamA(NULL, MAKEINTRESOURCEA(IDD_CHKPWD_DLG), (HWND)&nBogus, RecordingProc, 0), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    // Arms a failure of the dialog-creation call, so the next Create fails with the given error.
    qx_test_fail("CreateDialogParamA", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(g_seen.empty()) << "no procedure call for a dialog that was not made";
    EXPECT_EQ(qx_test_open_windows(), 0);
}

TEST_F(UiTest, RectanglesAndCentring) {
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    RECT d, w, e;
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &d));
    EXPECT_EQ(d.left, 0);
    EXPECT_EQ(d.top, 0);
    EXPECT_EQ(d.right, 1024);
    EXPECT_EQ(d.bottom, 768);
    ASSERT_TRUE(GetWindowRect(hDlg, &w));
    // 186 x 68 dialog units at 6 x 13 pixels per 4 x 8 units, plus frame and caption.
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.top, 0);
    EXPECT_EQ(w.right - w.left, 279 + 6);
    EXPECT_EQ(w.bottom - w.top, 111 + 6 + 19);
    ASSERT_TRUE(GetWindowRect(GetDlgItem(hDlg, IDC_PWD_EDIT), &e));
    // 7 units times 6/4 is 10.5, which rounds to 11. The 22 in the next line is the 3-pixel frame
    // plus the 19-pixel caption, and 30 units times 13/8 is 48.75, which rounds to 49.
    EXPECT_EQ(e.left, 3 + 11);  // frame + 7 units
    EXPECT_EQ(e.top, 22 + 49);  // frame and caption + 30 units
    EXPECT_EQ(e.right - e.left, 258);
    EXPECT_EQ(e.bottom - e.top, 21);

    // What the entry point does: centre, hide while moving, then show.
    int x = ((d.right - d.left) - (w.right - w.left)) / 2;
    int y = ((d.bottom - d.top) - (w.bottom - w.top)) / 2;
    // SWP_NOSIZE makes the zero width and height be ignored. SWP_HIDEWINDOW hides the dialog while
    // it moves.
    ASSERT_TRUE(SetWindowPos(hDlg, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(qx_test_window_visible(hDlg));
    RECT moved, edit2;
    ASSERT_TRUE(GetWindowRect(hDlg, &moved));
    EXPECT_EQ(moved.left, 369);
    EXPECT_EQ(moved.top, 316);
    EXPECT_EQ(moved.right - moved.left, w.right - w.left);
    EXPECT_EQ(moved.bottom - moved.top, w.bottom - w.top);
    ASSERT_TRUE(GetWindowRect(GetDlgItem(hDlg, IDC_PWD_EDIT), &edit2));
    EXPECT_EQ(edit2.left, e.left + 369) << "controls move with their dialog";
    EXPECT_EQ(edit2.top, e.top + 316);
    // ShowWindow returns the previous visibility, so FALSE here shows that the move really hid the
    // dialog.
    EXPECT_FALSE(ShowWindow(hDlg, SW_SHOW)) << "it was hidden";
    EXPECT_TRUE(qx_test_window_visible(hDlg));
    EXPECT_TRUE(UpdateWindow(hDlg));

    // A NULL output rectangle fails with ERROR_INVALID_PARAMETER instead of being written through.
    EXPECT_FALSE(GetWindowRect(hDlg, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // The desktop window cannot be moved.
    EXPECT_FALSE(SetWindowPos(GetDesktopWindow(), NULL, 0, 0, 0, 0, SWP_NOSIZE));
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, WindowTextCopiesAtMostCountMinusOne) {
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    HWND hEdit = GetDlgItem(hDlg, IDC_PWD_EDIT);
    ASSERT_TRUE(SetWindowTextA(hEdit, "abcdef"));
    EXPECT_EQ(GetWindowTextLengthA(hEdit), 6);
    struct {
        int nMax;
        int nCopied;
        const char *text;
    } const cases[] = {{1, 0, ""}, {2, 1, "a"}, {4, 3, "abc"}, {6, 5, "abcde"}, {7, 6, "abcdef"}, {100, 6, "abcdef"}};
    for (const auto &c : cases) {
        char buf[128];
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(GetWindowTextA(hEdit, buf, c.nMax), c.nCopied) << c.nMax;
        EXPECT_STREQ(buf, c.text) << c.nMax;
        EXPECT_EQ(buf[c.nMax], 'x') << "nothing written past nMaxCount " << c.nMax;
    }
    char untouched[4] = "zzz";
    // A count of 0 must leave the buffer untouched, not even adding a terminator.
    EXPECT_EQ(GetWindowTextA(hEdit, untouched, 0), 0);
    EXPECT_STREQ(untouched, "zzz");

    // A NULL text empties the window instead of failing.
    EXPECT_TRUE(SetWindowTextA(hEdit, NULL));
    EXPECT_EQ(GetWindowTextLengthA(hEdit), 0);
    EXPECT_TRUE(SetDlgItemTextA(hDlg, IDC_STATIC, "prompt")) << "-1 reaches the prompt line";
    EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_STATIC)), "prompt");
    EXPECT_TRUE(DestroyWindow(hDlg));

    // A destroyed window is no window.
    char buf[8] = "zzz";
    SetLastError(0);
    // Even on failure the buffer gets an empty string, and the handle of the destroyed control is
    // reported as invalid.
    EXPECT_EQ(GetWindowTextA(hEdit, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetWindowTextLengthA(hEdit), 0);
    EXPECT_FALSE(SetWindowTextA(hEdit, "x"));
    EXPECT_FALSE(ShowWindow(hEdit, SW_SHOW));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiTest, ShowFocusAndEnd) {
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    HWND hNote = GetDlgItem(hDlg, IDC_PWD_ERROR), hEdit = GetDlgItem(hDlg, IDC_PWD_EDIT);
    // ShowWindow returns whether the window was visible before the call. That is why the second
    // hide returns FALSE, and so does the SW_SHOWNORMAL that follows, which still makes the notice
    // visible again.
    EXPECT_TRUE(ShowWindow(hNote, SW_HIDE)) << "was visible";
    EXPECT_FALSE(qx_test_window_visible(hNote));
    EXPECT_FALSE(ShowWindow(hNote, SW_HIDE));
    EXPECT_FALSE(ShowWindow(hNote, SW_SHOWNORMAL));
    EXPECT_TRUE(qx_test_window_visible(hNote));

    HWND hOk = GetDlgItem(hDlg, IDOK);
    // Focus starts on the edit box, because the default initialisation result is TRUE.
    EXPECT_EQ(SetFocus(hOk), hEdit) << "returns the previous focus";
    EXPECT_EQ(qx_test_focus(), hOk);
    int nBogus = 0;
    EXPECT_EQ(SetFocus((HWND)&nBogus), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(qx_test_focus(), hOk) << "a failed call keeps the focus";
    // SetFocus(NULL) clears the focus and still returns the previous holder.
    EXPECT_EQ(SetFocus(NULL), hOk);
    EXPECT_EQ(qx_test_focus(), nullptr);

    INT_PTR nResult = 0;
    // The hook reports whether EndDialog has run and, if so, the result it was given.
    EXPECT_FALSE(qx_test_dialog_ended(hDlg, &nResult));
    // Ending only hides the dialog and stores 7; the window exists until DestroyWindow.
    EXPECT_TRUE(EndDialog(hDlg, 7));
    EXPECT_TRUE(qx_test_dialog_ended(hDlg, &nResult));
    EXPECT_EQ(nResult, 7);
    EXPECT_FALSE(qx_test_window_visible(hDlg)) << "an ended dialog is hidden";
    EXPECT_TRUE(DestroyWindow(hDlg));
    EXPECT_FALSE(EndDialog(hDlg, 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UiTest, ClickingAButtonSendsItsCommand) {
    // Quitting is off, so the synchronous click leaves no quit message queued for later tests.
    g_bQuitOnCommand = false;
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    HWND hCancel = GetDlgItem(hDlg, IDCANCEL);
    // The click reaches the dialog as exactly one WM_COMMAND: the button id in the low word,
    // BN_CLICKED in the high word and the button's handle as lParam.
    SendMessageA(hCancel, BM_CLICK, 0, 0);
    std::vector<Seen> cmds = Seen_(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].wp, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_EQ(cmds[0].lp, (LPARAM)hCancel);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, EditLimitBindsTypingOnly) {
    struct {
        WPARAM nLimit;
        const char *typed;
        const char *box;
    } const cases[] = {
        {32, "0123456789012345678901234567890123456789\n", "01234567890123456789012345678901"},
        {32, "01234567890123456789012345678901\n", "01234567890123456789012345678901"},
        {5, "abcdefgh\n", "abcde"},
        {0, "abcdefgh\n", "abcdefgh"},  // no EM_LIMITTEXT sent
    };
    for (const auto &c : cases) {
        g_seen.clear();
        g_nLimit = c.nLimit;
        // Supplies the typed text as the dialog's input for as long as it is in scope, and records
        // what the dialog shows.
        DialogTerminal term(c.typed);
        HWND hDlg = Create();
        ASSERT_NE(hDlg, nullptr);
        // The Enter at the end of the line becomes an OK command, which posts the quit message, so
        // the loop ends with no fetch errors.
        EXPECT_EQ(RunLoop(hDlg), 0);
        std::vector<Seen> cmds = Seen_(WM_COMMAND);
        ASSERT_EQ(cmds.size(), 1u) << c.typed;
        EXPECT_EQ(cmds[0].box, c.box) << c.typed;

        // Text set by a program is not cut.
        std::string longText(100, 'p');
        // The limit does not apply to SetDlgItemTextA, so all 100 characters stay in the box.
        EXPECT_TRUE(SetDlgItemTextA(hDlg, IDC_PWD_EDIT, longText.c_str()));
        EXPECT_EQ(GetWindowTextLengthA(GetDlgItem(hDlg, IDC_PWD_EDIT)), 100);
        EXPECT_TRUE(DestroyWindow(hDlg));
    }
}

TEST_F(UiTest, TypedAnswersBecomeKeysAndClicks) {
    struct {
        const char *name;
        std::string typed;
        int id;
        const char *box;
    } const cases[] = {
        {"line and Enter", "secret\n", IDOK, "secret"},
        {"CR LF line end", "secret\r\n", IDOK, "secret"},
        {"inner CR kept", "a\rb\n", IDOK, "a\rb"},
        {"last line without its end", "secret", IDOK, "secret"},
        {"empty line", "\n", IDOK, ""},
        {"Escape", "\x1b\n", IDCANCEL, ""},
        {"end of input", "", IDCANCEL, ""},
    };
    for (const auto &c : cases) {
        g_seen.clear();
        DialogTerminal term(c.typed);
        HWND hDlg = Create();
        ASSERT_NE(hDlg, nullptr);
        EXPECT_EQ(RunLoop(hDlg), 0) << c.name;
        std::vector<Seen> cmds = Seen_(WM_COMMAND);
        ASSERT_EQ(cmds.size(), 1u) << c.name;
        EXPECT_EQ(LOWORD(cmds[0].wp), c.id) << c.name;
        EXPECT_EQ(HIWORD(cmds[0].wp), BN_CLICKED) << c.name;
        EXPECT_EQ(cmds[0].lp, (LPARAM)GetDlgItem(hDlg, c.id)) << c.name;
        EXPECT_EQ(cmds[0].box, c.box) << c.name;
        EXPECT_TRUE(DestroyWindow(hDlg));
    }
}

TEST_F(UiTest, EachFetchReadsOneLine) {
    g_bQuitOnCommand = false;
    DialogTerminal term("one\ntwo\n");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    HWND hEdit = GetDlgItem(hDlg, IDC_PWD_EDIT);
    MSG msg;
    for (const char *line : {"one", "two"}) {
        // Each fetch reads a single line: it puts the text into the box and returns an Enter key
        // press addressed to the box.
        ASSERT_EQ(GetMessageA(&msg, NULL, 0, 0), TRUE);
        EXPECT_EQ(msg.hwnd, hEdit) << "the key goes to the focused box";
        EXPECT_EQ(msg.message, (UINT)WM_KEYDOWN);
        EXPECT_EQ(msg.wParam, (WPARAM)VK_RETURN);
        EXPECT_EQ(Text(hEdit), line);
        // The dialog turns the Enter into an OK command, and RecordingProc records the box text at
        // that moment.
        EXPECT_TRUE(IsDialogMessageA(hDlg, &msg));
    }
    // Once the input is used up, the fetch yields a Cancel command addressed to the dialog itself.
    ASSERT_EQ(GetMessageA(&msg, NULL, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, hDlg);
    EXPECT_EQ(msg.message, (UINT)WM_COMMAND);
    EXPECT_EQ(msg.wParam, MAKEWPARAM(IDCANCEL, BN_CLICKED));
    EXPECT_TRUE(IsDialogMessageA(hDlg, &msg));
    std::vector<Seen> cmds = Seen_(WM_COMMAND);
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].box, "one");
    EXPECT_EQ(cmds[1].box, "two");
    EXPECT_EQ(LOWORD(cmds[2].wp), IDCANCEL);

    // Without IsDialogMessageA a key is only a key: the box does nothing with Enter.
    DialogTerminal term2("three\n");
    ASSERT_EQ(GetMessageA(&msg, NULL, 0, 0), TRUE);
    // Passing a NULL dialog means the message is not taken, and the dispatched key produces no
    // further command.
    EXPECT_FALSE(IsDialogMessageA(NULL, &msg));
    EXPECT_TRUE(TranslateMessage(&msg));
    DispatchMessageA(&msg);
    EXPECT_EQ(Seen_(WM_COMMAND).size(), 3u);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, TheScreenShowsTheDialog) {
    DialogTerminal term("x\n");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    // The window texts are given as GBK bytes, and the expected screen holds the same texts as the
    // terminal shows them.
    SetWindowTextA(hDlg, "\xd0\xb6\xd4\xd8\xc3\xdc\xc2\xeb");  // GBK
    SetDlgItemTextA(hDlg, IDOK, "\xc8\xb7\xb6\xa8");
    SetDlgItemTextA(hDlg, IDC_STATIC, "The prompt line.");
    SetDlgItemTextA(hDlg, IDC_PWD_ERROR, "The hidden notice.");
    ShowWindow(GetDlgItem(hDlg, IDC_PWD_ERROR), SW_HIDE);
    EXPECT_EQ(RunLoop(hDlg), 0);
    // The hidden notice does not appear. The button line pairs each label with its key, and "> "
    // is the prompt where the line is typed.
    EXPECT_EQ(term.Screen(),
              "\n== 卸载密码 ==\n"
              "The prompt line.\n"
              "[确定] Enter   [Cancel] Ctrl-D   (close: Ctrl-C)\n"
              "> \n");
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, AHiddenDialogIsStillAnswered) {
    DialogTerminal term("");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    ShowWindow(hDlg, SW_HIDE);
    EXPECT_EQ(RunLoop(hDlg), 0);
    // A hidden dialog is still drawn and asked, with its title marked as hidden. Empty input then
    // gives one Cancel.
    EXPECT_NE(term.Screen().find("== IDD_CHKPWD_DLG (hidden) ==\n"), std::string::npos) << term.Screen();
    EXPECT_EQ(Seen_(WM_COMMAND).size(), 1u);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, QuitComesBeforeInputAndOnlyOnce) {
    DialogTerminal term("line\n");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    PostQuitMessage(1);
    PostQuitMessage(2);
    MSG msg;
    // Two quit requests collapse into one WM_QUIT carrying the later code, 2. It is delivered
    // before any line is read, so the screen stays empty.
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.wParam, 2u) << "the last exit code";
    EXPECT_EQ(term.Screen(), "") << "nothing was asked";
    // The quit message is gone after one fetch, so the next fetch reads the typed line as a key
    // press.
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), TRUE) << "one quit message for both calls";
    EXPECT_EQ(msg.message, (UINT)WM_KEYDOWN);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, FetchErrors) {
    MSG msg;
    // Nothing could ever arrive: an error rather than a wait for ever.
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);

    DialogTerminal term("line\n");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    // The armed failure makes the fetch return -1 before anything is drawn or read.
    qx_test_fail("GetMessageA", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(term.Screen(), "") << "a failed fetch reads nothing";
    EXPECT_EQ(GetMessageA(NULL, NULL, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    int nBogus = 0;
    // A handle that is not a window is refused before any input is read.
    EXPECT_EQ(GetMessageA(&msg, (HWND)&nBogus, 0, 0), -1);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(GetMessageA(&msg, NULL, WM_COMMAND, WM_COMMAND), -1) << "a filter no answer could pass";
    // A filter on the dialog still lets through the key addressed to the dialog's edit box.
    EXPECT_EQ(GetMessageA(&msg, hDlg, 0, 0), TRUE) << "the next fetch works";
    EXPECT_EQ(msg.message, (UINT)WM_KEYDOWN);

    EndDialog(hDlg, 2);
    // Once EndDialog has run, the fetch returns -1 instead of asking again.
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), -1) << "an ended dialog takes no input";
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, InterruptClosesTheDialog) {
    DialogTerminal term("ignored\n");
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    // Ctrl-C arrives while the stand-in waits: block it here, so it is pending
    // when the wait begins and comes in there.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // SIGINT is blocked first, so pthread_kill leaves it pending on this thread instead of running
    // the default action at once.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGINT), 0);
    MSG msg;
    // The pending interrupt is taken during the fetch and comes back as WM_CLOSE for the dialog.
    BOOL r = GetMessageA(&msg, NULL, 0, 0);
    sigset_t pending;
    // Pending state and mask are read before the saved mask is restored. Unblocking with SIGINT
    // still pending would deliver it to the test process.
    sigpending(&pending);
    bool bStillPending = sigismember(&pending, SIGINT);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    bool bStillBlocked = sigismember(&now, SIGINT);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_FALSE(bStillPending) << "the interrupt was taken";
    EXPECT_TRUE(bStillBlocked) << "the caller's signal mask is back";
    ASSERT_EQ(r, TRUE);
    EXPECT_EQ(msg.hwnd, hDlg);
    EXPECT_EQ(msg.message, (UINT)WM_CLOSE);
    EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_PWD_EDIT)), "") << "nothing typed";
    // The dialog passes WM_CLOSE to RecordingProc, which posts quit code 0, so the next fetch
    // returns FALSE.
    EXPECT_TRUE(IsDialogMessageA(hDlg, &msg));
    EXPECT_EQ(Seen_(WM_CLOSE).size(), 1u);
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE);
    EXPECT_TRUE(DestroyWindow(hDlg));
}

TEST_F(UiTest, DestroySendsDestroyAndFreesTheControls) {
    g_bQuitOnDestroy = true;
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);
    HWND hEdit = GetDlgItem(hDlg, IDC_PWD_EDIT);
    EXPECT_TRUE(DestroyWindow(hDlg));
    EXPECT_EQ(Seen_(WM_DESTROY).size(), 1u);
    // Destroying the dialog frees all six windows and drops the focus that pointed into it.
    EXPECT_EQ(qx_test_open_windows(), 0);
    EXPECT_EQ(qx_test_focus(), nullptr);
    EXPECT_EQ(GetWindowTextLengthA(hEdit), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(DestroyWindow(hDlg));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_WINDOW_HANDLE);
    // The desktop window cannot be destroyed, and the call fails with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    // The quit message posted at WM_DESTROY waits in the queue.
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE);
}

TEST_F(UiTest, EchoIsOffWhileASecretIsTypedAtATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    FILE *screen = tmpfile();
    ASSERT_NE(screen, nullptr);
    // The pseudo-terminal's slave becomes the dialog's input and a temporary file takes its screen
    // output.
    qx_test_set_dialog_io(slave, fileno(screen));
    g_bQuitOnCommand = false;
    HWND hDlg = Create();
    ASSERT_NE(hDlg, nullptr);

    // The user types once the prompt waits with echo off (a bounded watch, so a
    // broken echo switch fails the test below instead of hanging it).
    std::thread typist([master, slave] {
        struct termios t;
        for (long i = 0; i < 50000000L; i++) {
            if (tcgetattr(slave, &t) == 0 && !(t.c_lflag & ECHO)) break;
            sched_yield();
        }
        ssize_t n = write(master, "secret\n", 7);
        (void)n;
    });
    MSG msg;
    // Blocks while reading the typed line from the slave.
    BOOL r = GetMessageA(&msg, NULL, 0, 0);
    typist.join();
    ASSERT_EQ(r, TRUE);
    EXPECT_EQ(Text(GetDlgItem(hDlg, IDC_PWD_EDIT)), "secret");
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ECHO) << "echo is back on";
    // Non-blocking, so the drain loop stops when the echoed output is used up instead of waiting
    // for more.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string echoed;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) echoed.append(buf, (size_t)n);
    // Nothing the terminal echoed back may contain the typed secret.
    EXPECT_EQ(echoed.find("secret"), std::string::npos) << echoed;

    EXPECT_TRUE(DestroyWindow(hDlg));
    // The dialog's input and output are cleared before their descriptors are closed.
    qx_test_set_dialog_io(-1, -1);
    fclose(screen);
    close(slave);
    close(master);
}

}  // namespace
