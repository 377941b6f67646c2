/* The program image of a launcher file where the build's own Setup is too
 * large to lie before the payload (the sanitizer build). It starts that
 * build's Setup, whose absolute path is fixed when this program is built
 * (or QX_SETUP_STUB_TARGET: a copy where another user can reach it), and tells the stand-in that this file is the launcher's own: the path it
 * reports (QOREX_TEST_MODULE) and the running image (QOREX_TEST_IMAGE). The
 * program replaces this process: the same process, standard streams and exit
 * status. Arguments are passed on as they are. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef QX_SETUP_PATH
#error QX_SETUP_PATH must name the Setup this stub starts
#endif

int main(int argc, char **argv) {
    (void)argc;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    /* A path cut to the buffer would name some other file. */
    if (n <= 0 || (size_t)n >= sizeof self) {
        fprintf(stderr, "setup stub: cannot read its own path\n");
        return 127;
    }
    self[n] = 0;
    if (setenv("QOREX_TEST_MODULE", self, 1) != 0 || setenv("QOREX_TEST_IMAGE", self, 1) != 0) {
        fprintf(stderr, "setup stub: %s\n", strerror(errno));
        return 127;
    }
    const char *target = getenv("QX_SETUP_STUB_TARGET");
    if (!target || !*target) target = QX_SETUP_PATH;
    execv(target, argv);
    fprintf(stderr, "setup stub: cannot start %s: %s\n", target, strerror(errno));
    return 127;
}
