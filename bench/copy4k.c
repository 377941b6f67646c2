/* The ceiling the reader's buffer allows: copies files into a folder through
   one 4096-byte buffer with plain read and write calls, nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char buf[4096];
    char path[4096];
    if (argc < 3) {
        fprintf(stderr, "usage: copy4k DESTDIR FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; i++) {
        const char *name = strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        snprintf(path, sizeof path, "%s/%s", argv[1], name);
        int in = open(argv[i], O_RDONLY), out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (in < 0 || out < 0) return 1;
        ssize_t n;
        while ((n = read(in, buf, sizeof buf)) > 0)
            if (write(out, buf, (size_t)n) != n) return 1;
        close(in);
        close(out);
    }
    return 0;
}
