// The terminal of a dialog in a test: the keyboard is a pipe filled with the
// lines the user types, the screen is a temporary file.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "standin/testhooks.h"

class DialogTerminal {
public:
    // `typed` is everything the user types, line ends included; then the input ends.
    explicit DialogTerminal(const std::string &typed) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        in_ = fds[0];
        EXPECT_EQ(write(fds[1], typed.data(), typed.size()), (ssize_t)typed.size());
        close(fds[1]);
        screen_ = tmpfile();
        EXPECT_NE(screen_, nullptr);
        qx_test_set_dialog_io(in_, fileno(screen_));
    }
    ~DialogTerminal() {
        qx_test_set_dialog_io(-1, -1);
        close(in_);
        fclose(screen_);
    }
    DialogTerminal(const DialogTerminal &) = delete;
    DialogTerminal &operator=(const DialogTerminal &) = delete;

    // Everything the dialog has shown so far.
    std::string Screen() const {
        std::string all;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fileno(screen_), buf, sizeof buf, at)) > 0; at += n) all.append(buf, (size_t)n);
        return all;
    }
    // What is left unread of the typed input.
    std::string Unread() const {
        std::string rest;
        char buf[4096];
        ssize_t n;
        while ((n = read(in_, buf, sizeof buf)) > 0) rest.append(buf, (size_t)n);
        return rest;
    }

private:
    int in_ = -1;
    FILE *screen_ = nullptr;
};
