// Hex text <-> bytes for the gate tests' tables of known answers.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/winapi.h"

inline std::vector<BYTE> FromHex(const std::string &hex) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((BYTE)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string ToHex(const BYTE *p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

inline std::string ToHex(const std::vector<BYTE> &v) { return ToHex(v.data(), v.size()); }
