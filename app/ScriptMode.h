// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace commandline {
struct Options;
}

// serialtry --script FILE: the program without a window. Reads the script and finds every
// problem in it before anything is sent, opens COM2 on the serial control made through the class
// registry (with the capture and the reconnecting the window would have), runs the steps and
// reports them on stdout, and with --junit as JUnit XML. The exit code: 0 when every expect
// matched, 1 when one did not, 2 for a bad script or report file, 3 when the port could not be
// opened or failed, 128 + the signal when SIGTERM, SIGINT or SIGHUP stopped the run.
int runScript(int &argc, char **argv, const commandline::Options &options);
