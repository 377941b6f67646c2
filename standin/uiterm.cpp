// The terminal as the dialog's screen and keyboard: the dialog is written to
// standard error, the answer is one line of standard input.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "standin/testhooks.h"
#include "standin/ui_term.h"

namespace qx {

namespace {

int g_nInFd = -1;   // -1: standard input
int g_nOutFd = -1;  // -1: standard error

// A line longer than this is cut; the password box takes far less anyway.
const size_t kMaxLine = 65536;

int in_fd() { return g_nInFd >= 0 ? g_nInFd : STDIN_FILENO; }
int out_fd() { return g_nOutFd >= 0 ? g_nOutFd : STDERR_FILENO; }

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // nowhere to show it: the answer is still read
        p += w;
        n -= (size_t)w;
    }
}

}  // namespace

void term_show(const std::string &text) { write_all(out_fd(), text.data(), text.size()); }

TermAnswer term_ask(const std::string &screen, bool bSecret, std::string *pLine) {
    int fd = in_fd();
    bool bTty = isatty(fd) != 0;
    pLine->clear();
    term_show(screen);

    // Echo off for a secret typed at a terminal; the line end is still echoed.
    struct termios saved;
    bool bRestoreTty = false;
    if (bSecret && bTty && tcgetattr(fd, &saved) == 0) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        quiet.c_lflag |= ECHONL;
        bRestoreTty = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }

    // SIGINT is blocked while the line is read and taken through a signalfd,
    // so an interrupt that comes at any moment of the wait (or was already
    // pending) is seen and never lost. An ignored SIGINT never arrives.
    sigset_t block, saved_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &saved_mask);
    int sfd = signalfd(-1, &block, SFD_CLOEXEC);

    TermAnswer answer = TERM_END;
    for (;;) {
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {sfd, POLLIN, 0}};
        int r = poll(pfd, sfd >= 0 ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;  // the input cannot be waited on: end of input
        }
        if (sfd >= 0 && (pfd[1].revents & POLLIN)) {
            struct signalfd_siginfo si;
            if (read(sfd, &si, sizeof si) == (ssize_t)sizeof si) {
                answer = TERM_INTERRUPT;
                break;
            }
        }
        if (!pfd[0].revents) continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) {
            // A last line without its line end still counts as a line.
            if (!pLine->empty()) answer = TERM_LINE;
            break;
        }
        if (c == '\n') {
            answer = TERM_LINE;
            break;
        }
        if (pLine->size() < kMaxLine) pLine->push_back(c);
    }
    if (sfd >= 0) close(sfd);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    if (answer == TERM_LINE && !pLine->empty() && pLine->back() == '\r') pLine->pop_back();
    if (answer != TERM_LINE) pLine->clear();

    if (bRestoreTty) tcsetattr(fd, TCSANOW, &saved);
    // Only a line typed at a terminal moved the cursor past the prompt.
    if (!bTty || answer != TERM_LINE) term_show("\n");
    return answer;
}

}  // namespace qx

void qx_test_set_dialog_io(int nInFd, int nOutFd) {
    qx::g_nInFd = nInFd;
    qx::g_nOutFd = nOutFd;
}
