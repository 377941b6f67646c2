// The meanings of the launcher's error codes, for qorexkit and the tests. The
// launcher never calls utl_ErrorMeaning, so this file stays out of Setup.
#include "pack/container.h"

// Turns a launcher error code into one sentence for the tools and the tests. Any code not listed
// here, zero included, gives null, so a caller must check the result before printing it.
const char *utl_ErrorMeaning(DWORD dwErr) {
    switch (dwErr) {
    // Codes 150 to 166 come from the container's reader and writer, and some sentences cover both.
    // For example, QX_ERR_WRITE also stands for a source cut short while the writer appends it.
    case QX_ERR_NOARG: return "a path argument is missing";
    case QX_ERR_PATHLEN: return "a path is too long (folder and name must stay below 260 bytes)";
    case QX_ERR_NOSRC: return "the file does not exist";
    case QX_ERR_NOCONTAINER: return "the container to append to does not exist";
    case QX_ERR_DELCONTAINER: return "the existing container cannot be deleted";
    // One code stands for three size faults, so the sentence names all three; the code alone does
    // not tell which one happened.
    case QX_ERR_SIZE:
        return "the file size cannot be read, the file is 4 GiB or larger, or the offset is not below its size";
    case QX_ERR_OPEN: return "a file cannot be opened";
    case QX_ERR_WRITE: return "a write failed, or the source could not be read to its end";
    case QX_ERR_NODSTDIR: return "the destination folder does not exist";
    case QX_ERR_MARKERREAD: return "the start marker cannot be read in full";
    case QX_ERR_MARKER: return "no container start marker at this offset";
    case QX_ERR_NAME: return "bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe)";
    case QX_ERR_DATALEN: return "the data length of an entry cannot be read";
    case QX_ERR_PASTEND: return "an entry runs past the end of the file";
    case QX_ERR_NAMEREAD: return "an entry name cannot be read in full";
    case QX_ERR_CREATE: return "a destination file cannot be created";
    case QX_ERR_DATAREAD: return "entry data cannot be read in full";
    // Codes 301 to 306 belong to the digest file writer. The 3724 in the sentence for
    // QX_ERR_VRF_INISIZE has to change whenever QX_INI_MAX_SIZE does.
    case QX_ERR_VRF_NOINI: return "the ini file's size cannot be read (missing file)";
    case QX_ERR_VRF_INISIZE: return "the ini file is larger than 3724 bytes";
    case QX_ERR_VRF_INIREAD: return "the ini file cannot be opened for reading";
    case QX_ERR_VRF_CREATE: return "the digest file cannot be created";
    case QX_ERR_VRF_WRITE: return "writing the digest file failed";
    case QX_ERR_VRF_SALT: return "the derived salt cannot be computed";
    // The unpack-and-launch codes start here. Codes 353 and 354 are not among them, so they fall
    // to the default and give null.
    case QX_ERR_TMPDIR: return "the working folder C:\\tmp\\QorexSetup0 cannot be made safe or created";
    case QX_ERR_OWNFILE:
        return "the launcher's own file is unusable (its size cannot be read, it is 4 GiB or more, it is not "
               "longer than 307200 bytes, or it is not the image that was started)";
    case QX_ERR_NOHELPER:
        return "the helper program Ostrevan.exe is not in the working folder after unpacking, or cannot be held as "
               "unpacked";
    case QX_ERR_NOSETUP:
        return "the inner setup QorexSetup.exe is not in the working folder after unpacking, or cannot be held as "
               "unpacked";
    case QX_ERR_SETUPSTART:
        return "the inner setup QorexSetup.exe could not be started (blocked by a policy or the antivirus, or not a "
               "program Windows can run)";
    // The helper program is started before the inner setup, so when it fails the sentence also
    // says that the setup never ran.
    case QX_ERR_HELPERSTART:
        return "the helper program Ostrevan.exe could not be started (blocked by a policy or the antivirus, or not a "
               "program Windows can run); the inner setup was not started";
    default: return nullptr;
    }
}

// Gives the reason an entry name is refused, worded to follow the name in a message. Any other
// reason code gives null.
const char *utl_EntryNameMeaning(DWORD dwWhy) {
    switch (dwWhy) {
    case QX_NAME_TOO_LONG: return "longer than 64 bytes, the reader refuses it";
    case QX_NAME_ZERO_BYTE: return "a zero byte inside, the reader refuses it";
    case QX_NAME_OUTSIDE: return "unsafe (it leads out of the working folder), the reader refuses it";
    case QX_NAME_FOLDER: return "unsafe (it names the working folder itself), the reader refuses it";
    default: return nullptr;
    }
}
