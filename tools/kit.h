// qorexkit: shared pieces of the subcommands.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

typedef int (*KitCommand)(const std::vector<std::string> &args);

struct KitCommandInfo {
    const char *name;
    KitCommand run;
    const char *usage;    // one line: arguments
    const char *summary;  // one line: what it does
    const char *help;     // the rest of `qorexkit NAME --help`
};

// Every subcommand, in the order `qorexkit help` lists them.
extern const KitCommandInfo g_kitCommands[];
extern const size_t g_kitCommandCount;

int cmd_pack(const std::vector<std::string> &args);
int cmd_list(const std::vector<std::string> &args);
int cmd_unpack(const std::vector<std::string> &args);
int cmd_build(const std::vector<std::string> &args);
int cmd_encrypt_password(const std::vector<std::string> &args);
int cmd_version(const std::vector<std::string> &args);
int cmd_make_vrf(const std::vector<std::string> &args);
int cmd_verify(const std::vector<std::string> &args);
int cmd_check(const std::vector<std::string> &args);
int cmd_logs(const std::vector<std::string> &args);

// One line "qorexkit CMD: error CODE: meaning (detail)" on standard error; returns 1.
int kit_fail_code(const char *pszCmd, DWORD dwCode, const std::string &detail);
// One line "qorexkit CMD: message" on standard error; returns 1 (2 for usage errors).
int kit_fail(const char *pszCmd, const std::string &message);
int kit_usage(const char *pszCmd, const std::string &message);
// The meaning of a launcher error code (utl_ErrorMeaning), or "unknown error".
const char *kit_error_meaning(DWORD dwCode);

// Splits a host path into its folder ("." when it has none) and its name.
void kit_split_path(const std::string &path, std::string *folder, std::string *name);
// Parses a non-negative 32-bit number; false when the text is not one.
bool kit_parse_u32(const std::string &text, DWORD *pdw);

// --- Launcher files and their payload, as the launcher reads them (kit_payload.cpp)

// The size of a host file: 0, or ERROR_FILE_NOT_FOUND, or ERROR_DIRECTORY for a
// folder (or anything else that is not a plain file).
DWORD kit_file_size(const std::string &path, unsigned long long *pullSize);
// Moves the read position of f to an absolute offset (files up to 4 GiB and more).
bool kit_seek(FILE *f, unsigned long long ullOffset);

// One entry of a container, as the reader meets it.
struct KitEntry {
    std::string name;              // the stored bytes, unnegated (a zero byte may be among them)
    DWORD dwDataLen = 0;
    unsigned long long ullAt = 0;  // file offset of the entry's header
};

// How far the launcher's reader gets through a container.
struct KitWalk {
    std::vector<KitEntry> entries;  // every entry read in full, the end entry last when met
    bool bEnd = false;              // the end entry was met
    unsigned long long ullEnd = 0;  // file offset after the last entry read
    DWORD dwErr = 0;                // the reader's error code where it stops (155, 159..166), 0 when it gets through
    size_t nErrEntry = 0;           // the entry (1-based) it stops at, 0 for the file or the marker
};

// Walks the container at dwOffset of f (a file of ullSize bytes) with the
// launcher's reader's own walk (utl_WalkEntry), reading only: nothing is
// unpacked. The entry whose name the reader refuses is the last in entries.
KitWalk kit_walk_container(FILE *f, unsigned long long ullSize, DWORD dwOffset);

// Why the launcher's reader refuses an entry of this name (error 161), or
// null: utl_CheckEntryName's rules.
const char *kit_reader_refusal(const std::string &name);
// Why the launcher could not unpack a payload file under this name on Windows,
// or "" when it can: the reader's rules (*pdwCode 161), the end entry's name,
// and names that Windows makes no file of in the working folder (*pdwCode 0).
std::string kit_entry_name_problem(const std::string &name, DWORD *pdwCode);
// The name of the file Windows makes for this name: without its trailing dots
// and blanks.
std::string kit_windows_name(const std::string &name);
// The two names are one file on Windows: the names Windows makes equal without
// regard to letter case, in Windows-1252 (ASCII and the accented letters) or
// in GBK (also full-width Latin, Greek and Cyrillic letters), the code pages
// of the launcher's English and Chinese systems. Other code pages' letters are
// not compared.
bool kit_same_name(const std::string &a, const std::string &b);
// A name as it can be printed: bytes below 0x20 and 0x7F as \xNN.
std::string kit_printable(const std::string &name);
