#include "support/machine.h"

#include "util/log.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

const char kStamp[] = "2026120802";

void MachineTest::SetUp() {
    char templ[] = "/tmp/qx-machine-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    root_ = templ;
    qx_test_reset();
    qx_test_set_winroot(root_.c_str());
    SYSTEMTIME st = {};
    st.wYear = 2026;
    st.wMonth = 12;
    st.wDay = 8;
    st.wHour = 3;
    st.wMinute = 24;
    st.wSecond = 42;
    qx_test_set_clock(&st);
    handles_at_start_ = qx_test_open_handles();
}

void MachineTest::TearDown() {
    utl_CloseLog();  // the log folder is held from a process's first line on
    EXPECT_EQ(qx_test_open_handles(), handles_at_start_) << "a handle was left open";
    qx_test_reset();
    std::error_code ec;
    // Read-only files and folders must not stop the clean-up.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

namespace {
bool ChangeThroughHandle(const char *winPath, DWORD access, FILE_INFO_BY_HANDLE_CLASS cls, void *info, DWORD cb) {
    HANDLE h = CreateFileA(winPath, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = SetFileInformationByHandle(h, cls, info, cb) != 0;
    DWORD err = GetLastError();
    CloseHandle(h);
    SetLastError(err);
    return ok;
}
}  // namespace

bool MachineTest::SetAttributes(const char *winPath, DWORD attributes) {
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes;
    return ChangeThroughHandle(winPath, FILE_WRITE_ATTRIBUTES, FileBasicInfo, &basic, sizeof basic);
}

bool MachineTest::RemoveEntry(const char *winPath) {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    return ChangeThroughHandle(winPath, DELETE, FileDispositionInfo, &disposition, sizeof disposition);
}

DWORD MachineTest::Attributes(const char *winPath) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(winPath, GetFileExInfoStandard, &data) ? data.dwFileAttributes
                                                                      : INVALID_FILE_ATTRIBUTES;
}

std::string MachineTest::Host(const std::string &winPath) const {
    char buf[4096];
    EXPECT_TRUE(qx_test_host_path(winPath.c_str(), buf, sizeof buf));
    return buf;
}

void MachineTest::WriteFile(const std::string &winPath, const std::string &content) {
    std::string host = Host(winPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    std::ofstream(host, std::ios::binary) << content;
}

std::string MachineTest::ReadFile(const std::string &winPath) const {
    std::ifstream in(Host(winPath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool MachineTest::Exists(const std::string &winPath) const {
    struct stat st;
    return lstat(Host(winPath).c_str(), &st) == 0;
}

void MachineTest::MakeDir(const std::string &winPath) { std::filesystem::create_directories(Host(winPath)); }

std::vector<std::string> MachineTest::LogLines(const std::string &fileName, const std::string &dir) const {
    std::vector<std::string> lines;
    std::string all = ReadFile(dir + "\\" + fileName);
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(all.substr(pos) + "<no CR LF>");
            break;
        }
        lines.push_back(all.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::vector<std::string> MachineTest::LogTexts(const std::string &fileName, const std::string &dir) const {
    std::vector<std::string> texts;
    for (std::string line : LogLines(fileName, dir)) {
        // "[YYYY-MM-DD HH:MM:SS] " then "[DTL] " maybe, then "[thread] ".
        size_t p = line.find("] ");
        if (p != std::string::npos) line = line.substr(p + 2);
        if (line.rfind("[DTL] ", 0) == 0) line = line.substr(6);
        p = line.find("] ");
        if (!line.empty() && line[0] == '[' && p != std::string::npos) line = line.substr(p + 2);
        texts.push_back(line);
    }
    return texts;
}
