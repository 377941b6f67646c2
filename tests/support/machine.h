// Test fixture: every test gets a fresh machine root, a fixed clock and no
// armed failures; helpers reach files by their Windows paths.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/testhooks.h"
#include "platform/winapi.h"

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Host path of a Windows path inside this test's machine root.
    std::string Host(const std::string &winPath) const;
    void WriteFile(const std::string &winPath, const std::string &content);
    std::string ReadFile(const std::string &winPath) const;
    bool Exists(const std::string &winPath) const;
    void MakeDir(const std::string &winPath);
    // Through a handle on the entry itself, as the launcher does it: sets the
    // attributes (FileBasicInfo) or deletes the entry (FileDispositionInfo);
    // false with the last error when the open or the change fails.
    static bool SetAttributes(const char *winPath, DWORD attributes);
    static bool RemoveEntry(const char *winPath);
    // The attributes GetFileAttributesExA gives; INVALID_FILE_ATTRIBUTES when it fails.
    static DWORD Attributes(const char *winPath);
    // The texts of a log file's lines, without time stamp, detail mark and thread.
    std::vector<std::string> LogTexts(const std::string &fileName, const std::string &dir = "c:\\QorexLog") const;
    // The raw lines (CR LF removed) of a log file under c:\QorexLog.
    std::vector<std::string> LogLines(const std::string &fileName, const std::string &dir = "c:\\QorexLog") const;

    std::string root_;
    int handles_at_start_ = 0;
};

// The fixed day of the fixture's clock: Tuesday 8 December 2026, stamp 2026120802.
extern const char kStamp[];
