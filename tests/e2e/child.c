/*
 * Stand-in for the programs the launcher starts or watches (the helper
 * program, the inner setup, the customization update tool) on Linux: one
 * source, copied under each name. It tells what it got on standard output and
 * appends a line to c:\children.log of the machine root when it starts and
 * when it ends, and stays running for a moment so that whoever watches it by
 * name can see it.
 *
 *   NAME [ARGS...]             runs QX_CHILD_MS milliseconds (default 1500)
 *   NAME --until PATH [ARGS]   runs until PATH exists (at most two minutes)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void sleep_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static void append_line(const char *line) {
    const char *root = getenv("QOREX_WINROOT");
    char path[4096];
    if (!root) return;
    snprintf(path, sizeof path, "%s/c/children.log", root);
    FILE *f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\r\n", line);
    fclose(f);
}

int main(int argc, char **argv) {
    const char *name = strrchr(argv[0], '/');
    name = name ? name + 1 : argv[0];
    const char *until = NULL;
    int first = 1;
    if (argc >= 3 && strcmp(argv[1], "--until") == 0) {
        until = argv[2];
        first = 3;
    }
    char line[1024];
    int n = snprintf(line, sizeof line, "start %s", name);
    for (int i = first; i < argc && n > 0 && (size_t)n < sizeof line; i++)
        n += snprintf(line + n, sizeof line - (size_t)n, " %s", argv[i]);
    append_line(line);
    printf("   [%s] started with %d argument(s)%s%s\n", name, argc - first, argc > first ? ": " : "",
           argc > first ? argv[first] : "");
    fflush(stdout);

    if (until) {
        struct stat st;
        for (int waited = 0; stat(until, &st) != 0 && waited < 120000; waited += 20) sleep_ms(20);
    } else {
        const char *ms = getenv("QX_CHILD_MS");
        sleep_ms(ms ? atol(ms) : 1500);
    }
    snprintf(line, sizeof line, "end %s", name);
    append_line(line);
    printf("   [%s] done\n", name);
    return 0;
}
