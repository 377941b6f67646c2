// The table of qorexkit's subcommands.
#include "tools/kit.h"

const KitCommandInfo g_kitCommands[] = {
    {"pack", cmd_pack, "CONTAINER FILE... [--append] [--end] [--log]", "create a payload container from files",
     "Creates CONTAINER with one entry per FILE, in order, each under its name\n"
     "without folder. --append adds the files to an existing CONTAINER instead.\n"
     "--end closes the container with an end entry, after which nothing is read.\n"
     "--log writes the container code's module log (stp_UtlPack, stp_UtlFile) into\n"
     "this machine's c:\\QorexLog, as the launcher would; without it nothing is logged.\n"},
    {"list", cmd_list, "FILE [--offset N]", "list the entries of a container",
     "Prints one line per entry: data length, a tab, the name; the end entry is\n"
     "marked. --offset defaults to 0 when FILE begins with the container's start\n"
     "marker and to 307200 (a launcher file) otherwise.\n"},
    {"unpack", cmd_unpack, "FILE DIR [--offset N] [--log]", "unpack a container with the launcher's reader",
     "Writes every entry of the container in FILE into DIR (created when missing)\n"
     "with the launcher's own reader. --offset as for list. Exit status 0 only\n"
     "when every entry was written. --log writes the reader's module log\n"
     "(stp_UtlFile) into this machine's c:\\QorexLog, as the launcher would; without\n"
     "it nothing is logged.\n"},
    {"build", cmd_build, "--stub STUB --out OUT FILE... [--log]", "build a launcher file",
     "Writes OUT = STUB, zero bytes up to offset 307200, then a container of the\n"
     "FILEs closed by an end entry. The same inputs give the same bytes.\n"
     "\n"
     "Refuses, with exit status 1, one line naming the problem and no OUT written\n"
     "(an OUT that was there stays as it was), what the launcher would fail on or\n"
     "unpack under other names: a STUB longer than 307200 bytes; no Ostrevan.exe or\n"
     "no QorexSetup.exe among the FILEs (letter case does not count, as on\n"
     "Windows); two FILEs that are one file on Windows (names that differ only in\n"
     "letter case: ASCII, Windows-1252 or GBK letters); a name the launcher's\n"
     "reader refuses (longer than 64 bytes, unsafe, or the working folder itself:\n"
     "empty or only dots and blanks), the end entry's name ^Qorex_end^, or one\n"
     "Windows makes no such file of (a folder in it, <>\"|?* or control characters,\n"
     "a trailing dot or blank, a device name such as NUL); a launcher file of 4 GiB\n"
     "or more (error 352). Sign OUT afterwards, never the STUB before (see\n"
     "'qorexkit check'). --log as for pack.\n"
     "\n"
     "On Linux a STUB is a Windows program, or the stand-in's Setup stripped first\n"
     "(strip -o Setup.stub Setup): an unstripped one is longer than 307200 bytes.\n"},
    {"check", cmd_check, "LAUNCHER", "check a launcher file before shipping it",
     "Reads LAUNCHER the way the launcher reads its own file, writing nothing, and\n"
     "prints: the stub's size; whether it is a 32-bit Windows GUI program (PE32,\n"
     "i386, subsystem 2) whose manifest (RT_MANIFEST 1) asks for\n"
     "requireAdministrator; its file version; the payload at 307200 (entries, bytes\n"
     "of data) and the two programs the launcher starts, Ostrevan.exe and\n"
     "QorexSetup.exe (letter case does not count); the end entry; and an\n"
     "Authenticode signature after it (the PE certificate table: offset, size and\n"
     "the digest algorithm its PKCS#7 names; the signature itself is not verified:\n"
     "osslsigncode verify does that).\n"
     "\n"
     "Exit status 0 when the launcher would unpack its payload and start both\n"
     "programs, with a warning line for what it handles but may not be meant: no\n"
     "end entry, a name whose trailing dots or blanks Windows drops, two entries\n"
     "that are one file on Windows (the last one is kept). Otherwise 1, with one\n"
     "line on standard error naming the first problem: a file of 307200 bytes or\n"
     "less or of 4 GiB or more (error 352), a cut file or entry, no container start\n"
     "marker at 307200, a name the reader refuses or Windows cannot give a file, a\n"
     "missing program, or a signature that does not follow the payload (one made\n"
     "before qorexkit build lies inside the stub) or is damaged.\n"},
    {"encrypt-password", cmd_encrypt_password, "[--] [TEXT]", "print the stored text of a password",
     "Prints the text under which an installed client stores TEXT as its uninstall\n"
     "password (registry value UninstallPwd, or the customization files): base64\n"
     "of its DES-ECB ciphertext under the launcher's fixed key. Without TEXT the\n"
     "password is the first line of standard input, without its line end (LF or\n"
     "CR LF); at a terminal it is typed after a prompt, with echo off. Use -- before\n"
     "a TEXT that starts with -; one that is -h or --help must come on standard input.\n"
     "The bytes are taken as given, nothing trimmed: the launcher compares the bytes\n"
     "typed in its dialog in the system's ANSI code page, so give a password with\n"
     "non-ASCII characters in that code page. Refuses a password longer than 32\n"
     "bytes, the most the dialog takes.\n"},
    {"make-vrf", cmd_make_vrf, "custom|uninstall [FOLDER]", "write the digest file of a customization ini file",
     "Writes QorexCustom.vrf (custom) or QorexUninstallInfo.vrf (uninstall) beside\n"
     "QorexCustom.ini or QorexUninstallInfo.ini in FOLDER (default: the folder\n"
     "\"custom\" beside qorexkit), with a new random salt. The launcher trusts an\n"
     "ini file only when its digest file matches it; an ini file may hold at most\n"
     "3724 bytes.\n"},
    {"verify", cmd_verify, "custom|uninstall FOLDER", "check an ini file against its digest file",
     "Exit status 0 when QorexCustom.ini (custom) or QorexUninstallInfo.ini\n"
     "(uninstall) in FOLDER matches its digest file, as the launcher checks it;\n"
     "otherwise one line says why.\n"},
    {"logs", cmd_logs, "[--json] [--since YYYY-MM-DD] PATH...", "tell what the launcher did, from its log folders",
     "Reads the launcher's logs (the files of c:\\QorexLog: setupYYYYMMDDWW.log and\n"
     "stp_<tag>YYYYMMDDWW.log) and reports every run of the launcher: the machine,\n"
     "the day's setup log, the start and end times, and the outcome:\n"
     "  installed    the sequence ran to its end (how long the helper program and\n"
     "               the inner setup ran; a warning when the inner setup was\n"
     "               never seen)\n"
     "  failed       \"install failed with Err N.\": the code, its meaning and the\n"
     "               lines that tell why\n"
     "  no-password  the password was asked for and not given (cancelled, closed\n"
     "               or three wrong passwords: the log does not tell them apart)\n"
     "  no-space     less than 50 MB free on C:\n"
     "  unfinished   no \"Exit main\": refused because a customization update was\n"
     "               running, a crash, a power loss or a run still going (the log\n"
     "               cannot tell which)\n"
     "and the installed and the launcher's version when logged, whether the\n"
     "password was asked for and given, the files and bytes unpacked. A run's\n"
     "lines in the module logs are found by its thread number and time. Then a\n"
     "summary: runs by outcome, failures by code, and the machines whose last run\n"
     "did not install. The refusals for another launcher running and for a user\n"
     "who is not an administrator write no log line and cannot be seen.\n"
     "\n"
     "PATH is a log folder, or a folder whose sub-folders are log folders, one per\n"
     "machine and named after it. A log folder given directly is named after its\n"
     "parent folder, unless that holds log files too or is a drive's root. Runs\n"
     "are listed by machine, then by time.\n"
     "\n"
     "--json prints one JSON object per run per line (type \"run\": machine, file,\n"
     "start, end, outcome, code, meaning, reason, from_version, to_version,\n"
     "password (not-asked, given, not-given), files, bytes, helper_seconds,\n"
     "setup_seconds, free_mb, partial, warnings) and a last object of type\n"
     "\"summary\". Bytes that are not UTF-8 (GBK paths) appear as \\u00XX.\n"
     "--since YYYY-MM-DD lists only the runs that started on that day or later.\n"
     "\n"
     "Files are read as streams: cut lines, the lines of two writers mixed, CR LF\n"
     "or LF, files of any size. Exit status 0 when everything was read, 1 when a\n"
     "PATH or a file could not be (one line on standard error each; the rest is\n"
     "still reported), 2 for a usage error. Failed runs do not change it.\n"},
    {"version", cmd_version, "FILE", "print the file version of a PE file",
     "Prints the file version of FILE's version resource as major.minor.build.revision,\n"
     "read as the launcher reads its own. A failure names the step that failed and\n"
     "the system error code.\n"},
};
const size_t g_kitCommandCount = sizeof g_kitCommands / sizeof g_kitCommands[0];
