// Which folders are the administrators' own: a table of security descriptors
// in a short form of the system's descriptor language (SDDL).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "fs/safefs.h"

namespace {

typedef std::basic_string<BYTE> Bytes;

Bytes Sid(BYTE authority, std::initializer_list<DWORD> subs) {
    Bytes b = {1, (BYTE)subs.size(), 0, 0, 0, 0, 0, authority};
    for (DWORD s : subs) b.append(reinterpret_cast<const BYTE *>(&s), sizeof s);
    return b;
}

Bytes Alias(const std::string &a) {
    static const std::map<std::string, Bytes> aliases = {
        {"BA", Sid(5, {32, 544})},
        {"SY", Sid(5, {18})},
        {"BU", Sid(5, {32, 545})},
        {"AU", Sid(5, {11})},
        {"WD", Sid(1, {0})},
        {"CO", Sid(3, {0})},
        {"CG", Sid(3, {1})},
        {"OW", Sid(3, {4})},
        {"TI", Sid(5, {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u})},
        {"U1", Sid(5, {21, 1, 2, 3, 1001})},
    };
    auto it = aliases.find(a);
    EXPECT_NE(it, aliases.end()) << a;
    return it == aliases.end() ? Bytes() : it->second;
}

DWORD Rights(const std::string &r) {
    static const std::map<std::string, DWORD> rights = {
        {"FA", 0x1F01FF},  {"FR", 0x120089},   {"FX", 0x1200A0},   {"FW", 0x120116},   {"RX", 0x1200A9},
        {"M", 0x1301BF},   {"GA", 0x10000000}, {"GW", 0x40000000}, {"GR", 0x80000000}, {"GX", 0x20000000},
        {"WD", 0x2},       {"AD", 0x4},        {"WEA", 0x10},      {"DC", 0x40},       {"WA", 0x100},
        {"SD", 0x10000},   {"WDAC", 0x40000},  {"WO", 0x80000},    {"RC", 0x20000},    {"MA", 0x02000000},
    };
    DWORD mask = 0;
    std::stringstream parts(r);
    std::string part;
    while (std::getline(parts, part, '|')) {
        auto it = rights.find(part);
        mask |= it != rights.end() ? it->second : (DWORD)std::stoul(part, nullptr, 16);
    }
    return mask;
}

BYTE AceFlags(const std::string &f) {
    BYTE flags = 0;
    for (size_t i = 0; i + 1 < f.size(); i += 2) {
        std::string two = f.substr(i, 2);
        flags |= two == "OI" ? 0x1 : two == "CI" ? 0x2 : two == "NP" ? 0x4 : two == "IO" ? 0x8 : two == "ID" ? 0x10 : 0;
    }
    return flags;
}

// "O:<owner> D:[P][NULL|(type;flags;rights;;;who)...]", type A, D, OA
// (allowed object), XA (allowed callback); "D:-" for no list at all; a
// trailing "!" on an entry makes its size run past the list.
Bytes Descriptor(const std::string &sddl) {
    std::string owner = sddl.substr(2, sddl.find(' ') - 2);
    std::string dacl = sddl.substr(sddl.find("D:") + 2);
    WORD control = SE_SELF_RELATIVE;
    Bytes aces;
    WORD count = 0;
    bool present = dacl != "-", nullDacl = dacl == "NULL";
    if (!dacl.empty() && dacl[0] == 'P') {
        control |= SE_DACL_PROTECTED;
        dacl = dacl.substr(1);
    }
    bool broken = false;
    for (size_t at = dacl.find('('); at != std::string::npos; at = dacl.find('(', at + 1)) {
        std::string ace = dacl.substr(at + 1, dacl.find(')', at) - at - 1);
        std::stringstream fields(ace);
        std::string type, flags, rights, e1, e2, who;
        std::getline(fields, type, ';');
        std::getline(fields, flags, ';');
        std::getline(fields, rights, ';');
        std::getline(fields, e1, ';');
        std::getline(fields, e2, ';');
        std::getline(fields, who, ';');
        if (!who.empty() && who.back() == '!') {
            broken = true;
            who.pop_back();
        }
        BYTE t = type == "A" ? 0 : type == "D" ? 1 : type == "OA" ? 5 : type == "XA" ? 9 : 0xFF;
        DWORD mask = Rights(rights);
        Bytes body(reinterpret_cast<const BYTE *>(&mask), sizeof mask);
        if (t == 5) body += Bytes(4, 0);  // no object types
        body += Alias(who);
        ACE_HEADER h = {t, AceFlags(flags), (WORD)(sizeof h + body.size() + (broken ? 64 : 0))};
        aces += Bytes(reinterpret_cast<const BYTE *>(&h), sizeof h) + body;
        count++;
    }
    Bytes ownerSid = Alias(owner);
    SECURITY_DESCRIPTOR_RELATIVE head = {SECURITY_DESCRIPTOR_REVISION, 0, 0, 0, 0, 0, 0};
    head.Owner = sizeof head;
    Bytes out;
    Bytes list;
    if (present) {
        control |= SE_DACL_PRESENT;
        if (!nullDacl) {
            ACL a = {ACL_REVISION, 0, (WORD)(sizeof(ACL) + aces.size()), count, 0};
            list = Bytes(reinterpret_cast<const BYTE *>(&a), sizeof a) + aces;
            head.Dacl = (DWORD)(sizeof head + ownerSid.size());
        }
    }
    head.Control = control;
    out = Bytes(reinterpret_cast<const BYTE *>(&head), sizeof head) + ownerSid + list;
    return out;
}

struct Row {
    const char *what;
    const char *sddl;
    bool own;
};

// The default list of C:\ (Administrators and SYSTEM full control, Users read
// and execute, Authenticated Users may make folders in the root and modify
// what is made below it) makes every folder that an earlier version created
// with default security under C:\tmp inherit Modify for Authenticated Users:
// such a folder is not the administrators' own.
const Row kRows[] = {
    {"the launcher's own list", "O:BA D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;RX;;;BU)", true},
    {"the same entries in another order", "O:BA D:P(A;OICI;RX;;;BU)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)", true},
    {"owned by SYSTEM", "O:SY D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
    {"an administrator's folder with another list", "O:BA D:(A;;FA;;;BA)(A;OICIIO;GA;;;BA)(A;OICI;FR;;;WD)", true},
    {"an empty list", "O:BA D:", true},
    {"owned by a user", "O:U1 D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
    {"owned by Users", "O:BU D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
    {"owned by TrustedInstaller", "O:TI D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
    {"a NULL list", "O:BA D:NULL", false},
    {"no list", "O:BA D:-", false},
    {"made by an earlier version under C:\\tmp (inherited from C:\\)",
     "O:BA D:AI(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;OICIID;RX;;;BU)"
     "(A;ID;M;;;AU)(A;OICIIOID;SD|GX|GW|GR;;;AU)",
     false},
    {"Modify for Authenticated Users only for what is made inside",
     "O:BA D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;M;;;AU)", false},
    {"C:\\ itself: Authenticated Users may make folders",
     "O:SY D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;RX;;;BU)(A;;AD;;;AU)", false},
    {"Everyone GENERIC_WRITE", "O:BA D:(A;;FA;;;BA)(A;;GW;;;WD)", false},
    {"Users GENERIC_ALL for files made inside", "O:BA D:(A;;FA;;;BA)(A;OIIO;GA;;;BU)", false},
    {"Users write data", "O:BA D:(A;;FA;;;BA)(A;;WD;;;BU)", false},
    {"Users append (make folders)", "O:BA D:(A;;FA;;;BA)(A;;AD;;;BU)", false},
    {"Users extended attributes", "O:BA D:(A;;FA;;;BA)(A;;WEA;;;BU)", false},
    {"Users delete children", "O:BA D:(A;;FA;;;BA)(A;;DC;;;BU)", false},
    {"Users write attributes", "O:BA D:(A;;FA;;;BA)(A;;WA;;;BU)", false},
    {"Users delete", "O:BA D:(A;;FA;;;BA)(A;;SD;;;BU)", false},
    {"Users change the list", "O:BA D:(A;;FA;;;BA)(A;;WDAC;;;BU)", false},
    {"Users take ownership", "O:BA D:(A;;FA;;;BA)(A;;WO;;;BU)", false},
    {"Users whatever is possible", "O:BA D:(A;;FA;;;BA)(A;;MA;;;BU)", false},
    {"Users read the list only", "O:BA D:(A;;FA;;;BA)(A;;RC;;;BU)", true},
    {"CREATOR OWNER full control for what is made inside", "O:BA D:(A;;FA;;;BA)(A;OICIIO;FA;;;CO)", true},
    {"CREATOR GROUP full control for what is made inside", "O:BA D:(A;;FA;;;BA)(A;OICIIO;FA;;;CG)", false},
    {"OWNER RIGHTS", "O:BA D:(A;;FA;;;BA)(A;;FA;;;OW)", true},
    {"TrustedInstaller full control", "O:SY D:(A;;FA;;;SY)(A;OICI;FA;;;TI)", true},
    {"a denial before an allowance is not counted on",
     "O:BA D:(D;;FW;;;WD)(A;;FA;;;BA)(A;;FW;;;WD)", false},
    {"a denial alone", "O:BA D:(D;;FA;;;WD)(A;;FA;;;BA)", true},
    {"an allowance by object type to Users", "O:BA D:(A;;FA;;;BA)(OA;;FW;;;BU)", false},
    {"an allowance by object type to read", "O:BA D:(A;;FA;;;BA)(OA;;FR;;;BU)", true},
    {"a callback allowance to Users", "O:BA D:(A;;FA;;;BA)(XA;;FW;;;BU)", false},
    {"a callback allowance to Administrators", "O:BA D:(XA;;FA;;;BA)", true},
    {"an entry that runs past the list", "O:BA D:(A;;FA;;;BA)(A;;FR;;;BU!)", false},
};

TEST(AdminsOwnTest, DescriptorsByMeaning) {
    for (const Row &r : kRows) {
        SCOPED_TRACE(r.what);
        Bytes sd = Descriptor(r.sddl);
        EXPECT_EQ(utl_IsAdminsOwnSd((PSECURITY_DESCRIPTOR)sd.data()) != FALSE, r.own) << r.sddl;
    }
    EXPECT_FALSE(utl_IsAdminsOwnSd(NULL));
}

}  // namespace
