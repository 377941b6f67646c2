#include "fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

const std::string &FuzzRoot() {
    static const std::string root = [] {
        char templ[] = "/tmp/qx-fuzz-XXXXXX";
        if (!mkdtemp(templ)) abort();
        qx_test_set_winroot(templ);
        SYSTEMTIME st = {};
        st.wYear = 2026, st.wMonth = 12, st.wDay = 8;
        qx_test_set_clock(&st);
        return std::string(templ);
    }();
    return root;
}

static std::string Host(const std::string &winPath) {
    char buf[4096];
    if (!qx_test_host_path(winPath.c_str(), buf, sizeof buf)) abort();
    return buf;
}

void FuzzWrite(const std::string &winPath, const uint8_t *data, size_t size) {
    FuzzRoot();
    std::string host = Host(winPath);
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    FILE *f = fopen(host.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

void FuzzRemove(const std::string &winPath) {
    FuzzRoot();
    std::error_code ec;
    std::filesystem::remove_all(Host(winPath), ec);
}
