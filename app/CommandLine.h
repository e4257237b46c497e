// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exchange/Message.h"
#include "toolkit/Application.h"

#include <QString>

#include <optional>

// serialtry's command line, read once before the application object exists; what Qt leaves of
// it is checked after. Its own options are written with two dashes (--help, --help-all,
// --version; -h, -v and -? as short forms); the options of Qt itself (-platform, -style,
// -display, ...) with one, and Qt takes them out of argv as it builds the application object.
// What neither takes is an error.
namespace commandline {

// What the command line asks of the program that goes on.
struct Options {
    QString capturePath;                 // the file given with --capture, or ""
    bool times = false;                  // --times: the log shows each reply's time
    bool hex = false;                    // --hex: the log shows the bytes read in hex
    bool reconnect = true;               // false after --no-reconnect
    exchange::MessageRules messageRules; // --line-end, --escapes
    QString scriptPath; // --script: run this script without a window ("-": standard input)
    QString junitPath;  // --junit, with --script
    // Where the values of Qt's -platform and -display stand in what argv keeps for Qt.
    toolkit::DisplayArguments display;
};

// The reading, before any application object exists, so that --help, --version and a bad
// option of serialtry's own need no display and never open the window. Takes serialtry's
// options out of argv and leaves the rest for Qt; the application object takes `display` from
// `options` in place of reading argv again.
//
// The exit code when the program is to end here: 0 after --help, --help-all, --version or
// --list (printed on stdout), 2 after a bad option of serialtry's own, an empty file name or a
// window's option with --script (the error on stderr). Nothing when the program is to go on;
// `options` then holds what was asked.
std::optional<int> handle(int &argc, char **argv, Options &options);

// The check, once the application object has taken Qt's options out of argv: anything left is
// an argument neither serialtry nor Qt takes. Then 2, after the error on stderr.
std::optional<int> rejectLeftOver(int argc, char **argv);

} // namespace commandline
