// The launcher's error codes: the payload container's (reader and writer),
// the digest file writer's and the unpack-and-launch sequence's. The entry point logs a failed
// sequence as "install failed with Err N."; qorexkit names them with
// utl_ErrorMeaning.
#pragma once

#include "platform/winapi.h"

// Payload container (utl_FileUnpack, utl_FilePack).
#define QX_ERR_NOARG 150        // a path or name argument is absent
#define QX_ERR_PATHLEN 151      // folder + name, or the destination folder, reaches 260 bytes
#define QX_ERR_NOSRC 152        // the host (or source) file does not exist
#define QX_ERR_NOCONTAINER 153  // writer: the container to append to does not exist
#define QX_ERR_DELCONTAINER 154 // writer: the old container cannot be deleted
#define QX_ERR_SIZE 155         // size unreadable, 4 GiB or more, or the offset not below it
#define QX_ERR_OPEN 156         // the host file (source or container) cannot be opened
#define QX_ERR_WRITE 157        // a write failed (writer: or the source was cut)
#define QX_ERR_NODSTDIR 158     // the destination folder does not exist
#define QX_ERR_MARKERREAD 159   // the 17 marker bytes cannot be read in full
#define QX_ERR_MARKER 160       // the marker differs
#define QX_ERR_NAME 161         // name length unreadable or too long, or a name the reader refuses
#define QX_ERR_DATALEN 162      // the data length cannot be read in full
#define QX_ERR_PASTEND 163      // the entry would run past the end of the host file
#define QX_ERR_NAMEREAD 164     // the name cannot be read in full
#define QX_ERR_CREATE 165       // the destination file cannot be made
#define QX_ERR_DATAREAD 166     // a data chunk cannot be read in full

// Digest file writer (MakeVrfFile).
#define QX_ERR_VRF_NOINI 301    // the ini file's path or size cannot be had (a missing file)
#define QX_ERR_VRF_INISIZE 302  // the ini file is larger than QX_INI_MAX_SIZE
#define QX_ERR_VRF_INIREAD 303  // the ini file cannot be read in full
#define QX_ERR_VRF_CREATE 304   // the digest file cannot be made
#define QX_ERR_VRF_WRITE 305    // the digest file cannot be written in full
#define QX_ERR_VRF_SALT 306     // the derived salt cannot be computed

// Unpack-and-launch sequence (UnpackAndSetup).
#define QX_ERR_TMPDIR 351       // the working folder cannot be made safe or created
#define QX_ERR_OWNFILE 352      // the launcher's own file is unusable
#define QX_ERR_NOHELPER 355     // "Ostrevan.exe" is not in the working folder, or cannot be held
#define QX_ERR_NOSETUP 356      // "QorexSetup.exe" is not in the working folder, or cannot be held
#define QX_ERR_SETUPSTART 357   // "QorexSetup.exe" could not be started (policy, antivirus, damaged file)
#define QX_ERR_HELPERSTART 358  // "Ostrevan.exe" could not be started; the inner setup is not started either

// What a code above means, in a sentence; null for any other code. For the
// tools and the tests: the launcher itself never calls it (it lives in a
// source file of its own, which Setup does not link).
const char *utl_ErrorMeaning(DWORD dwErr);
