// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

class QApplication;

namespace toolkit {

// Where in argv the values of Qt's options that choose the display stand, as the command line
// found them (the last of each, as Qt takes it); 0 where the option was not given. The start
// names them when no display answers, and adds its fallback to them.
struct DisplayArguments {
    int platformAt = 0; // -platform NAME[:OPTIONS][;NAME...]
    int displayAt = 0;  // -display, the X server
};

// The QApplication, started on what the user chose to show windows on: -platform and -display
// in argv, else QT_QPA_PLATFORM and DISPLAY, and WAYLAND_DISPLAY as Qt reads it.
struct StartedApplication {
    std::unique_ptr<QApplication> app;
    // No display answered: the application started on no screen (Qt's offscreen platform), so
    // that Qt still took its options out of argv.
    bool withoutDisplay = false;
};

// Builds the QApplication once the environment and argv are set for it.
using ApplicationMaker = std::unique_ptr<QApplication> (*)(int &argc, char **argv);

// Starts the application that `make` builds on the display chosen. Before Qt connects, a
// display that may hold it for ever is asked on a connection of the start's own: an X server
// on a thread that is left waiting, a Wayland compositor with a time limit. One that takes the
// connection and never answers, or a platform that cannot start at all, gets the one line of
// writeNoDisplayLine() and exit code 1 in place of Qt's wait or abort. Where the chosen platform
// cannot start, Qt falls back to no screen; what Qt logged on the way is dropped then, as it
// only repeats the cause in its own terms, and let through otherwise.
StartedApplication startOnChosenDisplay(int &argc, char **argv, const DisplayArguments &given,
                                        ApplicationMaker make);

// Writes the one line that says which display was tried and did not answer, for the program
// named in argv[0] of the latest start, on stderr.
void writeNoDisplayLine();

// Ends the process with `exitCode` at once where Qt's own teardown of the platform the
// application runs on can hang; elsewhere returns. Called once the event loop has ended and
// the program's own objects are gone.
void endWhereTeardownHangs(int exitCode);

} // namespace toolkit
