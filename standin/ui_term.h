// The terminal side of the stand-in's dialogs: shows a dialog's screen and
// reads the user's answer, one line at a time.
#pragma once

#include <string>

namespace qx {

enum TermAnswer {
    TERM_LINE,       // a line was read (its end removed)
    TERM_END,        // end of input (or an input error)
    TERM_INTERRUPT,  // Ctrl-C (SIGINT) while waiting
};

// Writes `screen` to the dialog output, then reads one line from the dialog
// input: echo off when the input is a terminal, line end CR LF or LF removed.
TermAnswer term_ask(const std::string &screen, bool bSecret, std::string *pLine);

// Writes text to the dialog output.
void term_show(const std::string &text);

}  // namespace qx
