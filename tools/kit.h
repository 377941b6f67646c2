// qorexkit: shared pieces of the subcommands.
#pragma once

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

// One line "qorexkit CMD: error CODE: meaning (detail)" on standard error; returns 1.
int kit_fail_code(const char *pszCmd, DWORD dwCode, const std::string &detail);
// One line "qorexkit CMD: message" on standard error; returns 1 (2 for usage errors).
int kit_fail(const char *pszCmd, const std::string &message);
int kit_usage(const char *pszCmd, const std::string &message);
// The meaning of a launcher error code.
const char *kit_error_meaning(DWORD dwCode);

// Splits a host path into its folder ("." when it has none) and its name.
void kit_split_path(const std::string &path, std::string *folder, std::string *name);
// Parses a non-negative 32-bit number; false when the text is not one.
bool kit_parse_u32(const std::string &text, DWORD *pdw);
