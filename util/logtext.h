// The texts of the log lines that `qorexkit logs` reads back, and the names
// of the files they are in. The launcher writes them and the reader matches
// them from here, so the two cannot drift
// apart. Each is a string literal, to be joined with the format's rest; a
// label's length is sizeof(label) - 1.
#pragma once

// The log files' names: the setup log "setup<stamp>.log", a module log
// "stp_<tag><stamp>.log"; and the tags of the module logs the launcher writes.
#define QX_LOG_SETUP_FILE "setup"
#define QX_LOG_MODULE_FILE "stp_"
#define QX_TAG_SETUP "setup"
#define QX_TAG_UTLFILE "UtlFile"
#define QX_TAG_WAIT_SETUP "waitSetup"
#define QX_TAG_WAIT_CPD "waitCpd"
#define QX_TAG_UTLPACK "UtlPack"

// Names the setup log's lines begin with.
#define QX_SETUP_EVENT "evnt_Qorex_stpDamon"
#define QX_GUARD_NAMESPACE "QorexSetup"
#define QX_GUARD_NAME "LauncherGuard"
#define QX_GLOBAL_GUARD "Global\\QorexSetupLauncherGuard"
#define QX_LOG_GUARD_UNSECURED "The launcher guard cannot be secured"

// The setup log.
#define QX_LOG_FREE_SPACE "The C free space is "  // N "M."
#define QX_LOG_FREE_SPACE_END "M."
#define QX_LOG_EXIT_MAIN "Exit main"
#define QX_LOG_PWD_GIVEN "g_bExit = TRUE;"
#define QX_LOG_BEGIN "Begin UnpackAndSetup"
#define QX_LOG_NOBODY_ASKS "Nobody can see the password dialog: the password cannot be asked."
#define QX_LOG_NOBODY_SEES "Nobody can see the message: "  // the message's text

// The starts of the refusals' messages, English and Chinese (GBK), by which
// the reader tells them apart; the launcher's texts go on from them.
#define QX_MSG_RUNNING "A previous instance is still running."
#define QX_MSG_RUNNING_ZH "\xd3\xd0\xd5\xfd\xd4\xda\xd4\xcb\xd0\xd0\xb5\xc4\xbf\xcd\xbb\xa7\xb6\xcb\xb0\xb2\xd7\xb0"
#define QX_MSG_NOT_ADMIN "You do not have administrative privileges"
#define QX_MSG_NOT_ADMIN_ZH "\xc4\xfa\xc3\xbb\xd3\xd0\xb9\xdc\xc0\xed\xd4\xb1\xc8\xa8\xcf\xde"
#define QX_MSG_NO_SPACE "The disk C must have at least 50M free space"
#define QX_MSG_NO_SPACE_ZH "C\xc5\xcc\xbf\xd5\xbc\xe4\xb2\xbb\xd7\xe3"
#define QX_MSG_UPDATING "The client is updating its customization information"
#define QX_MSG_UPDATING_ZH "\xbf\xcd\xbb\xa7\xb6\xcb\xd5\xfd\xd4\xda\xc9\xfd\xbc\xb6\xb6\xa8\xd6\xc6"
#define QX_LOG_STP_STARTED "is-stp started at "              // N
#define QX_LOG_STP_ENDED "is-stp ended at "                  // N "."
#define QX_LOG_INSTALL_FAILED "install failed with Err "     // N "."
#define QX_LOG_MESSAGE_ERROR " handle the error and possibly exit"
#define QX_LOG_NO_TOKEN "Cannot open process token"
#define QX_LOG_NO_GROUPS "GetTokenInformation error"
#define QX_LOG_NO_GROUPS_MEMORY "GetTokenInformation error with NULL!"
#define QX_LOG_NO_ADMINS_SID "Cannot create SID for Administrators with Err:"  // N "."

// The UtlFile log: the log's own lines, the working folder, the size query.
#define QX_LOG_WRITELOG "utl_WriteLog:"
#define QX_LOG_TMPDIR "utl_CreateTmpDir:"
#define QX_LOG_TMPDIR_WENT_ON QX_LOG_TMPDIR " goes on in "  // the folder "."
#define QX_LOG_FILESIZE "utl_GetFileSize:"

// The UtlFile log: the container's reader.
#define QX_LOG_UNPACK_ERR "utl_FileUnpack:Err: "  // N "."
#define QX_LOG_UNPACK "utl_FileUnpack: "         // one of the labels below
#define QX_LOG_UNPACK_ENTRY "unpack time = "
#define QX_LOG_UNPACK_BUFLEN "dwBufDataLen = "
#define QX_LOG_UNPACK_NAMELEN " dwCurFileNameLen = "
#define QX_LOG_UNPACK_LENGTH "dwSizeLow = dwSizeLow - dwOffset= "
#define QX_LOG_UNPACK_TOTAL "dwCurTotalLen = "
#define QX_LOG_UNPACK_DST "szDstAbsFile = "
#define QX_LOG_UNPACK_END "The file is end."
#define QX_LOG_UNPACK_SRC "pszSrcPath = "

// The setup module's log (IsUninstallPrompt).
#define QX_LOG_PROMPT "IsUninstallPrompt:"
#define QX_LOG_PROMPT_INSTALLED "Get Version from reg succ. "  // the installed version
#define QX_LOG_PROMPT_OWN "utl_GetFileVersion succ. "       // the launcher's version
#define QX_LOG_PROMPT_UPDATE "It is update ...,return ture."
#define QX_LOG_PROMPT_OLD_KEY "Get Version from old reg succ, return true."

// The waits' logs: the process list could not be read.
#define QX_LOG_PROBE "chkProcExist: "
