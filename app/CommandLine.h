// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// serialtry's command line, read before any application object exists, so that --help,
// --version and a bad argument need no display and never open the window. The options Qt
// itself takes (-platform, -style, -display, ...) are accepted and left in argv for the
// QApplication to take.
namespace commandline {

// The exit code when the program is to end here: 0 after --help, --help-all or --version
// (printed on stdout), 2 after an argument that neither serialtry nor Qt takes (the error on
// stderr). Nothing when the program is to go on and build its window; `capturePath` then
// holds the file given with --capture, or "".
std::optional<int> handle(int argc, char **argv, QString *capturePath = nullptr);

} // namespace commandline
