// qorexkit encrypt-password: the stored text of an uninstall password.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "gate/pwdcipher.h"
#include "tools/kit.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

// The password dialog takes at most this many: a longer password could never
// be typed there, so its text could never match.
static const size_t kMaxPasswordLen = 32;

static const char *PwdErrorMeaning(int rc) {
    switch (rc) {
    case PWD_ERR_KEY: return "the key schedule could not be prepared";
    case PWD_ERR_CAPACITY: return "the text buffer is too small";
    case PWD_ERR_CIPHER: return "block encryption refused";
    case PWD_ERR_MEMORY: return "no memory for the working buffer";
    case PWD_ERR_ENCODING: return "text encoding failed";
    default: return "unknown error";
    }
}

// Reads one line from standard input without its line end (LF or CR LF).
// False when the input ends before a single byte.
static bool ReadLine(std::string *line) {
    bool bAny = false;
    int c;
    while ((c = getchar()) != EOF) {
        bAny = true;
        if (c == '\n') break;
        line->push_back((char)c);
    }
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return bAny;
}

// Echo off while the password is typed at a terminal, restored on every way
// out, Ctrl-C included.
#ifdef _WIN32
static HANDLE g_hConsoleIn = INVALID_HANDLE_VALUE;
static DWORD g_dwConsoleMode;

static BOOL WINAPI RestoreConsoleOnCtrl(DWORD) {
    SetConsoleMode(g_hConsoleIn, g_dwConsoleMode);
    return FALSE;  // go on to the default handler, which ends the process
}

static bool IsTerminalInput() { return _isatty(_fileno(stdin)) != 0; }

static bool EchoOff() {
    g_hConsoleIn = GetStdHandle(STD_INPUT_HANDLE);
    if (!GetConsoleMode(g_hConsoleIn, &g_dwConsoleMode)) return false;
    SetConsoleCtrlHandler(RestoreConsoleOnCtrl, TRUE);
    return SetConsoleMode(g_hConsoleIn, g_dwConsoleMode & ~(DWORD)ENABLE_ECHO_INPUT) != 0;
}

static void EchoOn() {
    SetConsoleMode(g_hConsoleIn, g_dwConsoleMode);
    SetConsoleCtrlHandler(RestoreConsoleOnCtrl, FALSE);
}
#else
static struct termios g_termSaved;

static void RestoreTerminalOnSignal(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_termSaved);
    signal(sig, SIG_DFL);
    raise(sig);
}

static bool IsTerminalInput() { return isatty(STDIN_FILENO) != 0; }

static bool EchoOff() {
    if (tcgetattr(STDIN_FILENO, &g_termSaved) != 0) return false;
    struct termios t = g_termSaved;
    t.c_lflag &= ~(tcflag_t)ECHO;
    signal(SIGINT, RestoreTerminalOnSignal);
    signal(SIGTERM, RestoreTerminalOnSignal);
    signal(SIGHUP, RestoreTerminalOnSignal);
    return tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

static void EchoOn() {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_termSaved);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}
#endif

// The password from standard input: typed with echo off after a prompt at a
// terminal, else the first line of the input.
static int ReadPassword(std::string *pwd) {
    if (IsTerminalInput()) {
        // Echo goes off before the prompt: what is typed once it shows is never echoed.
        bool bEchoOff = EchoOff();
        fprintf(stderr, "Password: ");
        fflush(stderr);
        bool bGot = ReadLine(pwd);
        if (bEchoOff) EchoOn();
        fprintf(stderr, "\n");
        if (!bEchoOff) return kit_fail("encrypt-password", "cannot turn off echo on the terminal");
        if (!bGot) return kit_fail("encrypt-password", "no password typed (end of input)");
        return 0;
    }
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);  // line ends are ours to strip; 0x1A is a byte
#endif
    if (!ReadLine(pwd)) return kit_fail("encrypt-password", "no password on standard input (it is empty)");
    return 0;
}

int cmd_encrypt_password(const std::vector<std::string> &args) {
    std::vector<std::string> pos;
    bool bOptionsDone = false;
    for (const std::string &a : args) {
        if (!bOptionsDone && a == "--") bOptionsDone = true;
        else if (!bOptionsDone && a.size() > 1 && a[0] == '-')
            return kit_usage("encrypt-password", "unknown option " + a + " (use -- before a password that starts with -)");
        else pos.push_back(a);
    }
    if (pos.size() > 1) return kit_usage("encrypt-password", "one TEXT at most (quote a password with spaces)");

    std::string pwd;
    if (pos.size() == 1) pwd = pos[0];
    else if (int rc = ReadPassword(&pwd)) return rc;

    if (pwd.find('\0') != std::string::npos)
        return kit_fail("encrypt-password", "the password contains a zero byte, which the password dialog cannot take");
    if (pwd.size() > kMaxPasswordLen)
        return kit_fail("encrypt-password", "the password has " + std::to_string(pwd.size()) +
                                                " bytes; the password dialog takes at most 32, so the launcher could never match it");

    char szText[128];
    int rc = PwdEncrypt(szText, sizeof szText, (const BYTE *)pwd.data(), (DWORD)pwd.size());
    if (rc != PWD_OK)
        return kit_fail("encrypt-password", "PwdEncrypt error " + std::to_string(rc) + ": " + PwdErrorMeaning(rc));
    printf("%s\n", szText);
    return fflush(stdout) == 0 ? 0 : kit_fail("encrypt-password", "cannot write to standard output");
}
