// Shared set-up of the fuzz targets: one machine root per process, files
// written by Windows path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "standin/testhooks.h"
#include "platform/winapi.h"

// Makes (once) and returns the process's machine root; the fixed clock keeps
// the log in one file.
const std::string &FuzzRoot();
// Writes bytes to the file at a Windows path (folders made as needed).
void FuzzWrite(const std::string &winPath, const uint8_t *data, size_t size);
// Removes a folder of the machine root with everything in it.
void FuzzRemove(const std::string &winPath);
