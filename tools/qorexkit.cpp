// qorexkit: the administrator's tool for launcher files and the files the
// launcher reads.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>

#include "qx_version.h"
#include "tools/kit.h"
#include "util/log.h"

// Lists every entry of g_kitCommands, then the built-in "help", which has no entry of its own;
// main sends it to stderr on misuse and to stdout when asked for.
static void PrintUsage(FILE *out) {
    fprintf(out,
            "usage: qorexkit COMMAND [ARGS...]\n"
            "       qorexkit COMMAND --help\n\n"
            "Builds Qorex setup launcher files and the files the launcher reads, and\n"
            "explains the launcher's logs.\n\n"
            "commands:\n");
    for (size_t i = 0; i < g_kitCommandCount; i++)
        fprintf(out, "  %-18s %s\n", g_kitCommands[i].name, g_kitCommands[i].summary);
    fprintf(out, "  %-18s %s\n", "help", "show this text");
    fprintf(out, "\nPaths on the command line are the host's own. Failures are one line on\n"
                 "standard error, with the launcher's error code and its meaning where there is\n"
                 "one, exit status 1.\n");
}

int main(int argc, char **argv) {
    // No command at all is misuse: exit status 2, apart from the 1 that failing commands return.
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    const char *pszName = argv[1];
    if (strcmp(pszName, "help") == 0 || strcmp(pszName, "--help") == 0 || strcmp(pszName, "-h") == 0) {
        // "help NAME" shows that command's help; "help" alone shows the general usage.
        if (argc > 2) pszName = argv[2];
        else {
            PrintUsage(stdout);
            return 0;
        }
        for (size_t i = 0; i < g_kitCommandCount; i++)
            if (strcmp(g_kitCommands[i].name, pszName) == 0) {
                printf("usage: qorexkit %s %s\n\n%s\n\n%s", pszName, g_kitCommands[i].usage,
                       g_kitCommands[i].summary, g_kitCommands[i].help);
                return 0;
            }
        // An unknown name after "help" is misuse too, so exit status 2.
        fprintf(stderr, "qorexkit help: unknown command '%s' (see 'qorexkit help')\n", kit_printable(pszName).c_str());
        return 2;
    }
    if (strcmp(pszName, "--version") == 0) {
        printf("qorexkit %s\n", QX_VERSION_TEXT);
        return 0;
    }
    for (size_t i = 0; i < g_kitCommandCount; i++) {
        const KitCommandInfo &cmd = g_kitCommands[i];
        if (strcmp(cmd.name, pszName) != 0) continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        // The container code logs as the launcher does, into the machine's
        // c:\QorexLog: a build tool writes there only when asked.
        g_bLogOff = 1;
        // Logging is off for every command; only pack, unpack and build take "--log", which turns
        // it back on. For example, "qorexkit pack --log a b" gives args {"--log","a","b"}, then
        // g_bLogOff 0 and args {"a","b"}.
        if (cmd.run == cmd_pack || cmd.run == cmd_unpack || cmd.run == cmd_build)
            for (size_t k = 0; k < args.size(); k++)
                if (args[k] == "--log") {
                    g_bLogOff = 0;
                    // Only the first "--log" is taken out, so the command never sees it; a second
                    // one stays in args.
                    args.erase(args.begin() + (std::ptrdiff_t)k);
                    break;
                }
        // "--help" or "-h" anywhere among the remaining args shows the help instead of running the
        // command.
        for (const std::string &a : args)
            if (a == "--help" || a == "-h") {
                printf("usage: qorexkit %s %s\n\n%s\n\n%s", cmd.name, cmd.usage, cmd.summary, cmd.help);
                return 0;
            }
        // The command's own return value becomes the exit status.
        return cmd.run(args);
    }
    fprintf(stderr, "qorexkit: unknown command '%s' (see 'qorexkit help')\n", kit_printable(pszName).c_str());
    return 2;
}
