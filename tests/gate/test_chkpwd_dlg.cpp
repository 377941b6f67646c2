// The uninstall password dialog, driven through the stand-in's terminal with
// the entry point's own message loop.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gate/chkpwd_dlg.h"
#include "gate/pwdcipher.h"
#include "gate/upgrade.h"
#include "launcher/entry.h"
#include "standin/testhooks.h"
#include "platform/winapi.h"
#include "res/resource.h"
#include "support/dialog_term.h"
#include "support/machine.h"

namespace {

// The password every test stores unless it sets another: SetUp encrypts it into g_szUninstallPwd,
// and the wrong-password cases differ from it only by letter case or by one trailing space.
const std::string kRight = "Qx-Right#2026";

// The texts, as the window functions hold them (Chinese in GBK).
struct Texts {
    // caption, prompt, ok and cancel are read back from the dialog, its static prompt and its two
    // buttons right after Open; wrong is the notice shown after a failed try.
    const char *caption, *prompt, *ok, *cancel, *wrong;
};
// Expected for every language in TextsFollowTheLanguage except 2052.
const Texts kEnglish = {
    "Uninstall Password",
    "The client is protected by a password. Please input the password to proceed with the client upgrade.",
    "OK",
    "Cancel",
    "Wrong password. Please try again:",
};
// Compared byte for byte with what GetWindowTextA returns, so these stay in the window functions'
// encoding and are not UTF-8 like the final warning below.
const Texts kChinese = {
    "\xd0\xb6\xd4\xd8\xc3\xdc\xc2\xeb",
    "\xd2\xd1\xb0\xb2\xd7\xb0\xb5\xc4\xbf\xcd\xbb\xa7\xb6\xcb\xca\xdc\xc3\xdc\xc2\xeb\xb1\xa3\xbb\xa4\xa3\xac"
    "\xd0\xe8\xd2\xaa\xca\xe4\xc8\xeb\xd0\xb6\xd4\xd8\xc3\xdc\xc2\xeb\xb2\xc5\xc4\xdc\xbd\xf8\xd0\xd0\xc9\xfd"
    "\xbc\xb6\xa1\xa3\xc7\xeb\xca\xe4\xc8\xeb\xc3\xdc\xc2\xeb\xa3\xba",
    "\xc8\xb7\xb6\xa8",
    "\xc8\xa1\xcf\xfb",
    "\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3\xa3\xac\xc7\xeb\xd6\xd8\xd0\xc2\xca\xe4\xc8\xeb\xa3\xba",
};
// The final warning as the terminal shows it (UTF-8).
const char kFinalEnglish[] =
    "You have input wrong passwords for the maximum number of times. The installation wizard is about to abort...";
// The final texts are only searched for in captured standard error, so the message box output may
// carry anything around them.
const char kFinalCaptionEnglish[] = "Wrong Password";
const char kFinalChinese[] = "超过最大密码错误重试次数，安装程序即将退出。";
const char kFinalCaptionChinese[] = "密码错误";

// Gives the stored form of a password as SetStored expects it: PwdEncrypt writes into a zeroed
// 256-byte buffer with one byte held back, so the returned string always ends at a NUL; a nonzero
// result fails the test but still returns what the buffer holds.
std::string Stored(const std::string &pwd) {
    char sz[256] = {0};
    EXPECT_EQ(PwdEncrypt(sz, sizeof sz - 1, (const BYTE *)pwd.data(), (DWORD)pwd.size()), 0);
    return sz;
}

// Standard error while the object lives: where the message box is shown.
class StderrCapture {
public:
    // Flushes first so text buffered earlier still reaches the real standard error, keeps a
    // duplicate of descriptor 2 to put back later, and points descriptor 2 at an anonymous
    // temporary file.
    StderrCapture() {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { Stop(); }
    // Can be called any number of times: the first call restores standard error and collects the
    // file, and later calls, the destructor's included, return the same text.
    std::string Stop() {
        if (file_) {
            // Flushing before the descriptor is put back sends whatever is still buffered into the
            // file rather than to the terminal.
            fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            char buf[4096];
            ssize_t n;
            // pread reads from offset 0 whatever the file position is after the writes; the loop
            // stops at end of file (0) or on an error (-1).
            for (off_t at = 0; (n = pread(fileno(file_), buf, sizeof buf, at)) > 0; at += n)
                text_.append(buf, (size_t)n);
            fclose(file_);
            file_ = nullptr;
        }
        return text_;
    }

private:
    int saved_ = -1;
    // Null once Stop has run, which makes further calls return text_ unchanged.
    FILE *file_ = nullptr;
    std::string text_;
};

// Each test starts with g_bExit and the error count at zero, kRight stored and language 1033; the
// helpers drive ChkPwdDlgProc through the same create, fetch, dispatch and destroy steps as the
// entry point.
class ChkPwdDlgTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // These globals outlive a dialog and ChkPwdDlgProc keeps counting on g_nPwdErrCount, so
        // tests that open several dialogs reset them per case as well.
        g_bExit = 0;
        g_nPwdErrCount = 0;
        SetStored(Stored(kRight));
        qx_test_set_lang(1033);
    }
    void TearDown() override {
        // Every test must destroy its dialog, through Finish or DestroyWindow, before it ends; the
        // stored text is wiped so it does not carry into the next test.
        EXPECT_EQ(qx_test_open_windows(), 0) << "a window was left";
        memset(g_szUninstallPwd, 0, sizeof g_szUninstallPwd);
        MachineTest::TearDown();
    }

    void SetStored(const std::string &text) {
        // Leaves room for at least one terminating NUL; a failure here returns from this helper
        // only, leaving the previous stored text in place.
        ASSERT_LT(text.size(), sizeof g_szUninstallPwd);
        // Clearing the whole buffer first keeps the tail of a longer earlier text from trailing a
        // shorter new one.
        memset(g_szUninstallPwd, 0, sizeof g_szUninstallPwd);
        memcpy(g_szUninstallPwd, text.data(), text.size());
    }

    // Creates, centres and shows the dialog as the entry point does.
    HWND Open() {
        // A modeless dialog with no owner and creation parameter 0; it stays until the procedure
        // ends it and the test destroys it.
        HWND hDlg = CreateDialogParamA(NULL, MAKEINTRESOURCEA(IDD_CHKPWD_DLG), NULL, ChkPwdDlgProc, 0);
        EXPECT_NE(hDlg, nullptr);
        CenterOnDesktop(hDlg);
        ShowWindow(hDlg, SW_SHOW);
        UpdateWindow(hDlg);
        return hDlg;
    }

    // One fetch, handed over as the entry point's loop does; GetMessageA's result.
    BOOL Step(HWND hDlg) {
        MSG msg;
        BOOL r = GetMessageA(&msg, NULL, 0, 0);
        // IsDialogMessageA sees each fetched message first; only what it declines is translated
        // and dispatched, and neither the quit message nor a failed fetch is passed on.
        if (r != 0 && r != -1 && !IsDialogMessageA(hDlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        return r;
    }

    // The entry point's loop until the quit message; the number of failed
    // fetches (more than three in a row end it, instead of spinning).
    int Loop(HWND hDlg) {
        // nInARow is cleared by each good fetch, so failures end the loop only when four come in a
        // row, returning at least 4; the single failure in AFailedFetchIsFetchedAgain returns 1
        // and the loop goes on.
        int nErrors = 0, nInARow = 0;
        for (;;) {
            BOOL r = Step(hDlg);
            if (r == 0) break;
            if (r == -1) {
                nErrors++;
                if (++nInARow > 3) break;
            } else {
                nInARow = 0;
            }
        }
        return nErrors;
    }

    std::string Text(HWND hDlg, int id) {
        // id 0 stands for the dialog's own caption.
        HWND h = id == 0 ? hDlg : GetDlgItem(hDlg, id);
        char buf[512];
        int n = GetWindowTextA(h, buf, sizeof buf);
        // A failed read gives the same empty string as an empty control, and longer texts are cut
        // to fit the 512-byte buffer.
        return std::string(buf, n > 0 ? (size_t)n : 0);
    }

    // Destroys the dialog as the entry point does after its loop, and takes the
    // quit message that WM_DESTROY leaves, so the next dialog starts afresh.
    void Finish(HWND hDlg) {
        EXPECT_TRUE(DestroyWindow(hDlg));
        MSG msg;
        EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE) << "WM_DESTROY posts the quit message";
    }

    INT_PTR EndResult(HWND hDlg) {
        // -99 is what remains when the dialog has not ended, alongside the failed expectation.
        INT_PTR nResult = -99;
        EXPECT_TRUE(qx_test_dialog_ended(hDlg, &nResult));
        return nResult;
    }

    // Each entry is one logged line; in these tests only a right password leaves one.
    std::vector<std::string> SetupLog() const { return LogTexts(std::string("setup") + kStamp + ".log"); }

    // The dialog after a wrong password: notice shown, prompt blank, box empty and focused.
    void ExpectWrongState(HWND hDlg, const Texts &t, int nCount) {
        // nCount is the running total of wrong tries; IDC_STATIC is the prompt, blanked while the
        // notice shows.
        EXPECT_EQ(g_nPwdErrCount, nCount);
        EXPECT_EQ(g_bExit, 0);
        EXPECT_FALSE(qx_test_dialog_ended(hDlg, nullptr)) << "still open";
        EXPECT_TRUE(qx_test_window_visible(GetDlgItem(hDlg, IDC_PWD_ERROR)));
        EXPECT_EQ(Text(hDlg, IDC_PWD_ERROR), t.wrong);
        EXPECT_EQ(Text(hDlg, IDC_STATIC), "");
        EXPECT_EQ(Text(hDlg, IDC_PWD_EDIT), "");
        EXPECT_EQ(qx_test_focus(), GetDlgItem(hDlg, IDC_PWD_EDIT));
    }
};

// The DialogTerminal holds two lines; the loop stops at the quit message posted after the first,
// so the second is never read, and the dialog ends with 1 and one logged line.
TEST_F(ChkPwdDlgTest, RightPasswordAtOnce) {
    DialogTerminal term(kRight + "\nleft over\n");
    HWND hDlg = Open();
    EXPECT_EQ(Loop(hDlg), 0);
    EXPECT_EQ(g_bExit, 1);
    EXPECT_EQ(g_nPwdErrCount, 0);
    EXPECT_EQ(EndResult(hDlg), 1);
    EXPECT_EQ(SetupLog(), std::vector<std::string>{"g_bExit = TRUE;"});
    EXPECT_EQ(qx_test_calls("MessageBoxA"), 0);
    EXPECT_EQ(term.Unread(), "left over\n") << "the loop ended at the quit message";

    // Destroying the dialog posts one more quit message, which waits unread.
    EXPECT_TRUE(DestroyWindow(hDlg));
    MSG msg;
    EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), FALSE);
    // The quit message carries exit code 0.
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
}

// Each pass opens a fresh dialog with one or two wrong lines before the right one and checks the
// wrong state after each; the right password ends the dialog without clearing the count, and each
// pass logs one line.
TEST_F(ChkPwdDlgTest, RightPasswordAfterOneOrTwoWrongOnes) {
    // Wrong ones: letter case differs, empty, another text.
    const std::vector<std::string> wrongs = {"qx-right#2026", "", "Qx-Right#2026 "};
    for (size_t nWrong = 1; nWrong <= 2; nWrong++) {
        SCOPED_TRACE(nWrong);
        g_bExit = 0;
        g_nPwdErrCount = 0;
        std::string typed;
        // For two wrong tries the terminal gets "qx-right#2026", then an empty line, then kRight,
        // each ended by a newline.
        for (size_t i = 0; i < nWrong; i++) typed += wrongs[i] + "\n";
        DialogTerminal term(typed + kRight + "\n");
        HWND hDlg = Open();
        for (size_t i = 0; i < nWrong; i++) {
            ASSERT_EQ(Step(hDlg), TRUE);
            ExpectWrongState(hDlg, kEnglish, (int)i + 1);
        }
        EXPECT_EQ(Loop(hDlg), 0);
        EXPECT_EQ(g_bExit, 1);
        EXPECT_EQ(g_nPwdErrCount, (int)nWrong) << "not reset by the right one";
        EXPECT_EQ(EndResult(hDlg), 1);
        EXPECT_EQ(qx_test_calls("MessageBoxA"), 0);
        Finish(hDlg);
    }
    EXPECT_EQ(SetupLog(), (std::vector<std::string>{"g_bExit = TRUE;", "g_bExit = TRUE;"}));
}

// The third wrong line ends the dialog with the same result 1 as success, so only g_bExit, still
// 0, and the warning tell the two apart; the fourth line stays unread.
TEST_F(ChkPwdDlgTest, ThirdWrongPasswordWarnsAndEnds) {
    DialogTerminal term("one\ntwo\nthree\n" + kRight + "\n");
    HWND hDlg = Open();
    // Capture starts after Open so only output from the tries and the warning is collected.
    StderrCapture err;
    EXPECT_EQ(Loop(hDlg), 0);
    std::string shown = err.Stop();
    EXPECT_EQ(g_bExit, 0);
    EXPECT_EQ(g_nPwdErrCount, 3);
    EXPECT_EQ(EndResult(hDlg), 1);
    EXPECT_EQ(qx_test_calls("MessageBoxA"), 1);
    EXPECT_NE(shown.find(kFinalCaptionEnglish), std::string::npos) << shown;
    EXPECT_NE(shown.find(kFinalEnglish), std::string::npos) << shown;
    EXPECT_TRUE(SetupLog().empty()) << "nothing is logged for wrong passwords";
    EXPECT_EQ(term.Unread(), kRight + "\n") << "no fourth try";
    Finish(hDlg);
}

// An Escape line and the end of input both cancel, keeping the wrong tries made before in the
// count; g_bExit is not reset between cases, since no case sets it.
TEST_F(ChkPwdDlgTest, CancelEndsWithoutInstalling) {
    struct {
        const char *name;
        std::string typed;
        int nWrong;
    } const cases[] = {
        {"Escape", "\x1b\n", 0},
        {"end of input", "", 0},
        {"Escape after a wrong one", "wrong\n\x1b\n", 1},
        {"end of input after two wrong ones", "wrong\nwrong\n", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_nPwdErrCount = 0;
        DialogTerminal term(c.typed);
        HWND hDlg = Open();
        EXPECT_EQ(Loop(hDlg), 0);
        EXPECT_EQ(g_bExit, 0);
        EXPECT_EQ(g_nPwdErrCount, c.nWrong);
        EXPECT_EQ(EndResult(hDlg), IDCANCEL);
        Finish(hDlg);
    }
    EXPECT_EQ(qx_test_calls("MessageBoxA"), 0);
    EXPECT_TRUE(SetupLog().empty());
}

// WM_CLOSE ends the dialog with 0 at once, without reading the terminal; the quit message it
// leaves is what the loop's first fetch takes.
TEST_F(ChkPwdDlgTest, CloseEndsWithoutInstalling) {
    DialogTerminal term(kRight + "\n");
    HWND hDlg = Open();
    EXPECT_EQ(SendMessageA(hDlg, WM_CLOSE, 0, 0), TRUE);
    EXPECT_EQ(EndResult(hDlg), 0);
    EXPECT_EQ(Loop(hDlg), 0) << "the quit message was posted";
    EXPECT_EQ(g_bExit, 0);
    EXPECT_EQ(term.Unread(), kRight + "\n") << "nothing was asked";
    Finish(hDlg);
    EXPECT_TRUE(SetupLog().empty());
}

// With SIGINT pending as the prompt starts to wait, the dialog closes with result 0, the signal is
// consumed and the typed password stays unread.
TEST_F(ChkPwdDlgTest, InterruptAtThePromptCloses) {
    DialogTerminal term(kRight + "\n");
    HWND hDlg = Open();
    // Ctrl-C pending when the prompt begins to wait (see the stand-in's tests).
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    // Blocking SIGINT first keeps pthread_kill from ending the process; the signal stays pending
    // until the prompt takes it.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved), 0);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGINT), 0);
    int nErrors = Loop(hDlg);
    sigset_t pending;
    sigpending(&pending);
    bool bStillPending = sigismember(&pending, SIGINT);
    // The old mask is restored before the assertion below, so a failure there still leaves SIGINT
    // unblocked for later tests.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_FALSE(bStillPending);
    EXPECT_EQ(nErrors, 0);
    EXPECT_EQ(g_bExit, 0);
    EXPECT_EQ(EndResult(hDlg), 0);
    EXPECT_EQ(term.Unread(), kRight + "\n");
    Finish(hDlg);
}

// Initial texts, two wrong-state checks and the final warning on the third line must follow the
// table: 2052 gets the Chinese texts, the other three the English ones.
TEST_F(ChkPwdDlgTest, TextsFollowTheLanguage) {
    struct {
        int nLang;
        const Texts *texts;
        const char *finalText;
        const char *finalCaption;
    } const cases[] = {
        {1033, &kEnglish, kFinalEnglish, kFinalCaptionEnglish},
        {1028, &kEnglish, kFinalEnglish, kFinalCaptionEnglish},
        {3076, &kEnglish, kFinalEnglish, kFinalCaptionEnglish},
        {2052, &kChinese, kFinalChinese, kFinalCaptionChinese},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.nLang);
        qx_test_set_lang(c.nLang);
        g_nPwdErrCount = 0;
        DialogTerminal term("a\nb\nc\n");
        HWND hDlg = Open();
        EXPECT_EQ(Text(hDlg, 0), c.texts->caption);
        EXPECT_EQ(Text(hDlg, IDC_STATIC), c.texts->prompt);
        EXPECT_EQ(Text(hDlg, IDOK), c.texts->ok);
        EXPECT_EQ(Text(hDlg, IDCANCEL), c.texts->cancel);
        EXPECT_EQ(Text(hDlg, IDC_PWD_EDIT), "");
        EXPECT_FALSE(qx_test_window_visible(GetDlgItem(hDlg, IDC_PWD_ERROR))) << "the notice starts hidden";
        EXPECT_EQ(qx_test_focus(), GetDlgItem(hDlg, IDC_PWD_EDIT));

        ASSERT_EQ(Step(hDlg), TRUE);
        ExpectWrongState(hDlg, *c.texts, 1);
        ASSERT_EQ(Step(hDlg), TRUE);
        ExpectWrongState(hDlg, *c.texts, 2);
        StderrCapture err;
        EXPECT_EQ(Loop(hDlg), 0);
        std::string shown = err.Stop();
        EXPECT_NE(shown.find(c.finalCaption), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.finalText), std::string::npos) << shown;
        Finish(hDlg);
    }
}

// The caption keeps the language of initialisation, while the wrong notice and the final warning
// follow whatever language is set when each is shown.
TEST_F(ChkPwdDlgTest, LanguageIsAskedAtEachUse) {
    DialogTerminal term("a\nb\nc\n");
    HWND hDlg = Open();
    EXPECT_EQ(Text(hDlg, 0), kEnglish.caption);
    qx_test_set_lang(2052);
    ASSERT_EQ(Step(hDlg), TRUE);
    ExpectWrongState(hDlg, kChinese, 1);
    EXPECT_EQ(Text(hDlg, 0), kEnglish.caption) << "set once, at initialisation";
    qx_test_set_lang(1033);
    ASSERT_EQ(Step(hDlg), TRUE);
    ExpectWrongState(hDlg, kEnglish, 2);
    qx_test_set_lang(2052);
    StderrCapture err;
    EXPECT_EQ(Loop(hDlg), 0);
    std::string shown = err.Stop();
    EXPECT_NE(shown.find(kFinalCaptionChinese), std::string::npos) << shown;
    EXPECT_NE(shown.find(kFinalChinese), std::string::npos) << shown;
    Finish(hDlg);
}

// The terminal types 40 characters but the box keeps only the first 32, so only the stored
// 32-character prefix matches; all 40 and a 31-character prefix each count as one wrong try.
TEST_F(ChkPwdDlgTest, TheBoxTakes32Characters) {
    const std::string typed40 = "0123456789abcdefghijKLMNOPQRSTuvwxyz!#$%";
    struct {
        const char *name;
        std::string stored;
        int bExit;
    } const cases[] = {
        {"stored: the first 32", Stored(typed40.substr(0, 32)), 1},
        {"stored: all 40", Stored(typed40), 0},
        {"stored: the first 31", Stored(typed40.substr(0, 31)), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_bExit = 0;
        g_nPwdErrCount = 0;
        SetStored(c.stored);
        DialogTerminal term(typed40 + "\n");
        HWND hDlg = Open();
        ASSERT_EQ(Step(hDlg), TRUE);
        EXPECT_EQ(g_bExit, c.bExit);
        // 1 - c.bExit: a match leaves the count at 0, a mismatch raises it to 1.
        EXPECT_EQ(g_nPwdErrCount, 1 - c.bExit);
        Finish(hDlg);
    }
}

// The terminal has no input and the dialog is never stepped: the click goes straight to the OK
// button, so the result depends on the box's 100 characters alone.
TEST_F(ChkPwdDlgTest, ALongerTextSetByAProgramIsReadUpTo32) {
    // Another program can put more into the box than a user can type; OK reads
    // no more than its buffer holds.
    const std::string text100(100, 'a');
    struct {
        const char *name;
        std::string stored;
        int bExit;
    } const cases[] = {
        {"stored: 32 characters", Stored(std::string(32, 'a')), 1},
        {"stored: 33 characters", Stored(std::string(33, 'a')), 0},
        {"stored: 31 characters", Stored(std::string(31, 'a')), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_bExit = 0;
        g_nPwdErrCount = 0;
        SetStored(c.stored);
        DialogTerminal term("");
        HWND hDlg = Open();
        ASSERT_TRUE(SetDlgItemTextA(hDlg, IDC_PWD_EDIT, text100.c_str()));
        // The box holds all 100, so the 32-character limit comes from OK's read, not from the box.
        ASSERT_EQ(GetWindowTextLengthA(GetDlgItem(hDlg, IDC_PWD_EDIT)), 100);
        SendMessageA(GetDlgItem(hDlg, IDOK), BM_CLICK, 0, 0);
        EXPECT_EQ(g_bExit, c.bExit);
        EXPECT_EQ(g_nPwdErrCount, 1 - c.bExit);
        Finish(hDlg);
    }
}

// An empty password matches only its own stored form, and an empty stored text matches neither an
// empty password nor kRight.
TEST_F(ChkPwdDlgTest, EmptyPasswordsAndEmptyStoredText) {
    struct {
        const char *name;
        std::string stored;
        std::string typed;
        int bExit;
    } const cases[] = {
        {"empty password, stored as such", Stored(""), "\n", 1},
        {"empty password, another stored", Stored(kRight), "\n", 0},
        {"empty stored text, empty password", "", "\n", 0},
        {"empty stored text, a password", "", kRight + "\n", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_bExit = 0;
        g_nPwdErrCount = 0;
        SetStored(c.stored);
        DialogTerminal term(c.typed);
        HWND hDlg = Open();
        ASSERT_EQ(Step(hDlg), TRUE);
        EXPECT_EQ(g_bExit, c.bExit);
        EXPECT_EQ(g_nPwdErrCount, 1 - c.bExit);
        Finish(hDlg);
    }
    EXPECT_EQ(Stored("").size(), 12u) << "every stored text is at least 12 characters";
}

// Commands the dialog does not handle leave it open and post no quit message; ChkPwdDlgProc is
// also called directly so its FALSE return can be checked.
TEST_F(ChkPwdDlgTest, OtherCommandsAndMessagesAreIgnored) {
    DialogTerminal term(kRight + "\n");
    HWND hDlg = Open();
    EXPECT_EQ(SendMessageA(hDlg, WM_COMMAND, MAKEWPARAM(1234, BN_CLICKED), 0), 0);
    EXPECT_EQ(ChkPwdDlgProc(hDlg, WM_KEYDOWN, VK_RETURN, 0), FALSE);
    // A command from the password box with code 0x0300 in the high word ends nothing either.
    EXPECT_EQ(ChkPwdDlgProc(hDlg, WM_COMMAND, MAKEWPARAM(IDC_PWD_EDIT, 0x0300), 0), FALSE);
    EXPECT_FALSE(qx_test_dialog_ended(hDlg, nullptr));
    // No quit message was posted: the next fetch asks for the password.
    EXPECT_EQ(Loop(hDlg), 0);
    EXPECT_EQ(g_bExit, 1);
    Finish(hDlg);
}

// Loop counts the single injected failure, fetches again and then reads the right password.
TEST_F(ChkPwdDlgTest, AFailedFetchIsFetchedAgain) {
    DialogTerminal term(kRight + "\n");
    HWND hDlg = Open();
    qx_test_fail("GetMessageA", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(Loop(hDlg), 1);
    EXPECT_EQ(g_bExit, 1);
    Finish(hDlg);
}

}  // namespace
