// qorexkit check: a launcher file looked at the way the launcher will read it,
// without writing anything: the stub, the payload, the end entry and an
// Authenticode signature after it.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/unpack_setup.h"
#include "pack/container.h"
#include "pe/pe.h"
#include "tools/kit.h"

namespace {

const DWORD kRtManifest = 24;
const DWORD kProcessManifestId = 1;  // CREATEPROCESS_MANIFEST_RESOURCE_ID
const unsigned kCertDirectory = 4;   // IMAGE_DIRECTORY_ENTRY_SECURITY
const size_t kMaxCertTable = 16u << 20;

void Line(const char *key, const std::string &value) { printf("%-16s%s\n", key, value.c_str()); }

std::string Num(unsigned long long v) { return std::to_string(v); }

// The level that the manifest's requestedExecutionLevel asks for, or "".
std::string ExecutionLevel(const std::string &manifest) {
    size_t at = manifest.find("requestedExecutionLevel");
    if (at == std::string::npos) return "";
    size_t close = manifest.find('>', at);
    std::string tag = manifest.substr(at, close == std::string::npos ? std::string::npos : close - at);
    for (size_t p = tag.find("level"); p != std::string::npos; p = tag.find("level", p + 5)) {
        // The attribute itself, not "uiAccess" or the element's name.
        if (p > 0 && tag[p - 1] != ' ' && tag[p - 1] != '\t' && tag[p - 1] != '\n' && tag[p - 1] != '\r') continue;
        size_t q = tag.find_first_not_of(" \t\r\n", p + 5);
        if (q == std::string::npos || tag[q] != '=') continue;
        q = tag.find_first_not_of(" \t\r\n", q + 1);
        if (q == std::string::npos || (tag[q] != '"' && tag[q] != '\'')) continue;
        size_t end = tag.find(tag[q], q + 1);
        if (end == std::string::npos) return "";
        return tag.substr(q + 1, end - q - 1);
    }
    return "";
}

// What the stub says about itself.
struct StubFacts {
    bool bPe = false;
    unsigned long long ullSize = 0;  // the image's extent, or up to its last byte that is not zero
    qx::PeHeaders h;
    DWORD dwCertAt = 0, dwCertLen = 0;  // certificate table (file offset, size)
};

StubFacts ReadStub(const std::vector<unsigned char> &head) {
    StubFacts s;
    size_t last = head.size();
    while (last > 0 && head[last - 1] == 0) last--;
    s.ullSize = last;
    if (qx::pe_read_headers(head.data(), head.size(), &s.h) != 0) {
        Line("stub:", Num(s.ullSize) + " bytes up to its last byte that is not zero");
        Line("32-bit GUI:", "no (not a PE image)");
        Line("manifest:", "none");
        Line("version:", "none");
        return s;
    }
    s.bPe = true;
    s.ullSize = s.h.image_end;
    Line("stub:", Num(s.ullSize) + " bytes (the PE image's headers and sections)" +
                      (last > s.h.image_end ? ", then " + Num(last - s.h.image_end) + " bytes of other data" : ""));

    bool b32 = s.h.magic == 0x10B && s.h.machine == 0x14C;
    bool bGui = s.h.subsystem == 2;
    std::string kind = std::string(s.h.magic == 0x10B ? "PE32" : "PE32+") + ", machine 0x" +
                       (s.h.machine == 0x14C ? "14c (i386)" : s.h.machine == 0x8664 ? "8664 (x64)" : "?") +
                       ", subsystem " + Num(s.h.subsystem) + (bGui ? " (Windows GUI)" : s.h.subsystem == 3 ? " (console)" : "");
    Line("32-bit GUI:", std::string(b32 && bGui ? "yes" : "no") + " (" + kind + ")");

    size_t off = 0, len = 0;
    DWORD err = qx::pe_find_resource(head.data(), head.size(), kRtManifest, kProcessManifestId, &off, &len);
    if (err) {
        Line("manifest:", "none (no RT_MANIFEST resource 1)");
    } else {
        std::string level = ExecutionLevel(std::string((const char *)head.data() + off, len));
        Line("manifest:", level == "requireAdministrator" ? "requireAdministrator"
                          : level.empty()                 ? "no requestedExecutionLevel: not requireAdministrator"
                                                          : "level " + level + ": not requireAdministrator");
    }

    const unsigned char *fixed = nullptr;
    size_t cbFixed = 0;
    err = qx::pe_find_version(head.data(), head.size(), &off, &len);
    if (!err) err = qx::ver_fixed_info(head.data() + off, len, &fixed, &cbFixed);
    if (err || !fixed) {
        Line("version:", "none (no readable version resource)");
    } else {
        auto word = [&](size_t at) { return (unsigned)(fixed[at] | (fixed[at + 1] << 8)); };
        Line("version:", Num(word(10)) + "." + Num(word(8)) + "." + Num(word(14)) + "." + Num(word(12)));
    }

    if (qx::pe_data_dir(head.data(), head.size(), s.h, kCertDirectory, &s.dwCertAt, &s.dwCertLen) != 1 ||
        s.dwCertAt == 0 || s.dwCertLen == 0)
        s.dwCertAt = s.dwCertLen = 0;
    return s;
}

// The signature line; "" when all is well, else why the file fails.
std::string CheckSignature(FILE *f, unsigned long long ullSize, const StubFacts &s, const KitWalk &w) {
    if (!s.bPe) {
        Line("signature:", "none (the stub is not a PE image)");
        return "";
    }
    if (s.dwCertLen == 0) {
        Line("signature:", "none");
        return "";
    }
    std::string where = "certificate table at " + Num(s.dwCertAt) + ", " + Num(s.dwCertLen) + " bytes";
    if ((unsigned long long)s.dwCertAt + s.dwCertLen > ullSize) {
        Line("signature:", where + ", past the end of the file");
        return "the certificate table runs past the end of the file (" + Num(ullSize) + " bytes): the file is cut";
    }
    if (s.dwCertAt < QX_PAYLOAD_OFFSET) {
        Line("signature:", where + ", inside the stub");
        return "the signature lies inside the stub, so it was made before the payload was added and does not "
               "cover it: sign the launcher file after qorexkit build";
    }
    if (s.dwCertAt < w.ullEnd) {
        Line("signature:", where + ", inside the payload");
        return "the certificate table overlaps the payload";
    }
    if (s.dwCertLen > kMaxCertTable) {
        Line("signature:", where);
        return "the certificate table is larger than 16 MiB";
    }
    std::vector<unsigned char> table(s.dwCertLen);
    if (!kit_seek(f, s.dwCertAt) || fread(table.data(), 1, table.size(), f) != table.size()) {
        Line("signature:", where);
        return "the certificate table cannot be read";
    }
    char oid[128];
    if (const char *why = qx::pe_signature_digest(table.data(), table.size(), oid, sizeof oid)) {
        Line("signature:", where);
        return std::string("the signature is damaged: ") + why;
    }
    const char *name = qx::pe_digest_name(oid);
    unsigned long long ullAfter = ullSize - s.dwCertAt - s.dwCertLen;
    Line("signature:", std::string("Authenticode, ") + where + ", digest " + (name ? name : "unknown") + " (" + oid + ")" +
                           (ullAfter ? ", then " + Num(ullAfter) + " bytes" : ""));
    return "";
}

// The payload's own problems, as the reader or Windows would meet them: the
// first that makes the launcher fail ("" when none), and in *pWarnings what it
// handles but may not be meant: a name Windows shortens, and two names of one
// file, of which the last is kept.
std::string CheckEntries(const KitWalk &w, std::vector<std::string> *pWarnings) {
    size_t nFiles = w.entries.size() - (w.bEnd ? 1 : 0);
    for (size_t i = 0; i < nFiles; i++) {
        const KitEntry &e = w.entries[i];
        DWORD dwCode = 0;
        std::string problem = kit_entry_name_problem(e.name, &dwCode);
        if (!problem.empty())
            return "entry " + Num(i + 1) + " '" + kit_printable(e.name) + "': " + problem +
                   (dwCode ? " (error " + Num(dwCode) + ")" : "");
        std::string stored = kit_windows_name(e.name);
        if (stored != e.name)
            pWarnings->push_back("entry " + Num(i + 1) + " '" + kit_printable(e.name) + "' is unpacked as '" +
                                 kit_printable(stored) + "': Windows drops a trailing dot or blank");
        for (size_t j = i; j-- > 0;)
            if (kit_same_name(w.entries[j].name, e.name)) {
                pWarnings->push_back("entries " + Num(j + 1) + " and " + Num(i + 1) + " ('" +
                                     kit_printable(w.entries[j].name) + "', '" + kit_printable(e.name) +
                                     "') are one file on Windows: the last one is kept");
                break;
            }
    }
    return "";
}

// What stops the launcher before any entry is unpacked ("" when nothing does):
// its own file's size, or the reader's error.
std::string WalkFailure(const KitWalk &w, unsigned long long ullSize) {
    if (ullSize <= QX_PAYLOAD_OFFSET || ullSize >= 0x100000000ull) {
        // The launcher looks at its own file's size before its reader does.
        // Only the size counts here: the rest of 352's meaning is about the
        // running launcher.
        return "error " + Num(QX_ERR_OWNFILE) + ": the launcher refuses its own file when it is " +
               (ullSize >= 0x100000000ull ? std::string("4 GiB or more")
                                          : "not longer than " + Num(QX_PAYLOAD_OFFSET) +
                                                " bytes, where its payload begins") +
               " (the file is " + Num(ullSize) + " bytes)";
    }
    if (!w.dwErr) return "";
    std::string where = w.nErrEntry ? "entry " + Num(w.nErrEntry) : "payload at " + Num(QX_PAYLOAD_OFFSET);
    if (w.dwErr == QX_ERR_NAME && w.nErrEntry == w.entries.size() && w.nErrEntry)
        where += " '" + kit_printable(w.entries.back().name) + "'";
    else if (w.dwErr == QX_ERR_CREATE && w.nErrEntry == w.entries.size() && w.nErrEntry &&
             w.entries.back().name.empty())
        where += ", an empty name: it names the working folder itself";
    return "error " + Num(w.dwErr) + ": " + kit_error_meaning(w.dwErr) + " (" + where + ")";
}

void PrintPayload(const KitWalk &w, size_t nFiles) {
    unsigned long long ullData = 0;
    for (size_t i = 0; i < nFiles; i++) ullData += w.entries[i].dwDataLen;
    if (!w.dwErr || w.dwErr > QX_ERR_MARKER)
        Line("payload:", Num(nFiles) + (nFiles == 1 ? " entry, " : " entries, ") + Num(ullData) + " bytes of data, at " +
                             Num(QX_PAYLOAD_OFFSET));
    else
        Line("payload:", "none readable at " + Num(QX_PAYLOAD_OFFSET));
}

// One line per program the launcher starts; the failure of the first one
// missing ("" when both are there).
std::string PrintPrograms(const KitWalk &w, size_t nFiles) {
    std::string missing;
    for (const char *program : {QX_HELPER_EXE, QX_SETUP_EXE}) {
        // Of two entries of one file, the last is kept.
        const KitEntry *found = nullptr;
        for (size_t i = nFiles; i-- > 0 && !found;)
            if (kit_same_name(w.entries[i].name, program)) found = &w.entries[i];
        std::string key = std::string(program) + ":";
        if (found) {
            Line(key.c_str(), "found" + (found->name != program ? " as '" + kit_printable(found->name) + "'" : std::string()) + ", " +
                                  Num(found->dwDataLen) + " bytes");
        } else {
            Line(key.c_str(), w.dwErr ? "not found before the reader stops" : "missing");
            if (missing.empty())
                missing = std::string(program) + " is not in the payload: the launcher would stop with error " +
                          Num(strcmp(program, QX_HELPER_EXE) == 0 ? QX_ERR_NOHELPER : QX_ERR_NOSETUP);
        }
    }
    return missing;
}

void PrintEndEntry(const KitWalk &w, unsigned long long ullSize) {
    if (w.bEnd)
        Line("end entry:", "at " + Num(w.entries.back().ullAt) + ", the payload ends at " + Num(w.ullEnd) +
                               (ullSize > w.ullEnd ? "; the " + Num(ullSize - w.ullEnd) + " bytes after it are never read"
                                                   : ", the end of the file"));
    else
        Line("end entry:", w.dwErr ? "not reached" : "missing");
}

// The files left once each later entry of a name has replaced the earlier ones.
size_t DistinctFiles(const KitWalk &w, size_t nFiles) {
    size_t nDistinct = 0;
    for (size_t i = 0; i < nFiles; i++) {
        bool bLater = false;
        for (size_t j = i + 1; j < nFiles && !bLater; j++) bLater = kit_same_name(w.entries[i].name, w.entries[j].name);
        if (!bLater) nDistinct++;
    }
    return nDistinct;
}

}  // namespace

int cmd_check(const std::vector<std::string> &args) {
    if (args.size() != 1) return kit_usage("check", "expects one LAUNCHER file");
    const std::string &path = args[0];
    unsigned long long ullSize = 0;
    DWORD dwErr = kit_file_size(path, &ullSize);
    if (dwErr == ERROR_FILE_NOT_FOUND) return kit_fail_code("check", QX_ERR_NOSRC, path);
    if (dwErr) return kit_fail("check", path + " is not a plain file");
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return kit_fail_code("check", QX_ERR_OPEN, path);

    Line("file:", path + ", " + Num(ullSize) + " bytes");
    std::vector<unsigned char> head((size_t)(ullSize < QX_PAYLOAD_OFFSET ? ullSize : QX_PAYLOAD_OFFSET));
    if (fread(head.data(), 1, head.size(), f) != head.size()) {
        fclose(f);
        return kit_fail("check", "cannot read " + path);
    }
    StubFacts stub = ReadStub(head);

    KitWalk w = kit_walk_container(f, ullSize, QX_PAYLOAD_OFFSET);
    std::string failure = WalkFailure(w, ullSize);
    size_t nFiles = w.entries.size() - (w.bEnd ? 1 : 0);
    PrintPayload(w, nFiles);
    std::string missing = PrintPrograms(w, nFiles);
    PrintEndEntry(w, ullSize);
    std::string signature = CheckSignature(f, ullSize, stub, w);
    fclose(f);

    // The first problem, in the order the launcher would meet them; what it
    // handles is a warning.
    std::vector<std::string> warnings;
    if (failure.empty()) failure = CheckEntries(w, &warnings);
    if (failure.empty()) failure = missing;
    if (failure.empty()) failure = signature;
    if (!failure.empty()) return kit_fail("check", failure);
    if (!w.bEnd) warnings.push_back("no end entry: whatever is appended to the file (a signature) would be read as entries");
    for (const std::string &warning : warnings) Line("warning:", warning);
    size_t nDistinct = DistinctFiles(w, nFiles);
    Line("result:", "ok: the launcher unpacks " + Num(nDistinct) + (nDistinct == 1 ? " file" : " files") +
                        " and starts " QX_HELPER_EXE " and " QX_SETUP_EXE);
    return 0;
}
