// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <chrono>

// The serial communications control's defaults, and every delay and limit of the serial layer
// (the control and both kinds of line), kept in one place so that the code, its tests and its
// benchmarks agree on them.
namespace serial {

namespace defaults {

static constexpr qint16 CommPort = 1;
static constexpr qint16 InBufferSize = 1024;
static constexpr qint16 OutBufferSize = 512;
static constexpr qint16 InputLen = 0;
static constexpr qint16 RThreshold = 0;
static constexpr const char *Settings = "9600,N,8,1";

} // namespace defaults

// Modem lines are sampled this often while open, on devices whose driver cannot wait for them
// to change.
static constexpr std::chrono::milliseconds modemLineSampleInterval{100};

// Stopping the watch repeats its wake-up signal this often until the worker thread has left
// its wait (a signal that lands just before the wait begins is spent).
static constexpr std::chrono::milliseconds modemWatchWakeRetry{2};

// Closing any line, a device or a line elsewhere, lets what was written go out first, for at
// most the time it needs at the line's speed and this much more (closeBound() in Line.h).
static constexpr std::chrono::milliseconds closeDrainMargin{500};

// While closing, a device's output queue is looked at this often until it is empty: nothing
// tells when it is.
static constexpr std::chrono::milliseconds closeQueuePollInterval{10};

// How long opening a line on another machine may take: connecting, negotiating and the
// server's answers to the line settings. Also the bound for each later wait on its answers.
static constexpr std::chrono::milliseconds networkOpenTimeout{5000};

// A network that drops without a reset or a goodbye shows as disconnected after about this
// long without an answer to the kernel's probes: 10 s idle, then 3 probes 5 s apart.
static constexpr std::chrono::seconds networkKeepAliveIdle{10};
static constexpr std::chrono::seconds networkKeepAliveInterval{5};
static constexpr int networkKeepAliveProbes = 3;

// The network socket's own read buffer holds at least this much, however small InBufferSize;
// the rest waits in the kernel.
static constexpr qint64 networkReadBufferFloor = 4096;

// While opening, the data a server sends ahead of its last answer to the settings is dropped;
// this much of it is kept, and of what it kept or received, this much of what it says as it
// hangs up ("port in use") goes into the error message.
static constexpr qsizetype networkOpeningDataKept = 256;
static constexpr qsizetype serverFarewellLimit = 200;

// The most bytes of telnet answers to a server that wait to be written at a time: a server
// that asks faster than it reads cannot fill the memory.
static constexpr qint64 networkAnswerQueueLimit = 4096;

// The most payload bytes a telnet sub-negotiation from a server keeps; RFC 2217's answers
// need five. What a server sends is untrusted: no sequence makes the parser hold more.
static constexpr qsizetype telnetPayloadLimit = 256;

// The session capture: records wait at most this long for its writer, and this much may wait
// for a disk that does not keep up before the capture gives up on it.
static constexpr std::chrono::milliseconds captureWriteDelay{200};
static constexpr qsizetype captureWaitingLimit = 64 * 1024 * 1024;
// Stopping a capture, or ending the program, waits this long at most for a file that does not
// take what waits for it (a pipe whose reader has stopped), then gives up on those records.
static constexpr std::chrono::milliseconds captureStopLimit{2000};
// A batch of records goes to the writer at once when its payloads reach this size, so that the
// two batches it alternates between stay small and keep their memory warm.
static constexpr qsizetype captureBatchBytes = 256 * 1024;

// A device's lock file that names no process (another program's, in a form of its own) counts
// as left behind this long after it was last written, as QSerialPort's own lock (QLockFile)
// counts it.
static constexpr std::chrono::seconds namelessLockAge{30};

// A line on another machine that went away is tried again after the first of these, then at
// twice the last wait, up to the longest.
static constexpr std::chrono::milliseconds reconnectFirstRetry{1000};
static constexpr std::chrono::milliseconds reconnectLongestRetry{30000};

// A device that went away is looked for this often while the system gives no watch for its
// name (its inotify instances or watches used up), until it gives one again.
static constexpr std::chrono::milliseconds unwatchedLookInterval{1000};

// The most events a control keeps apart while they wait for the program's handler; modem-line
// changes beyond it are counted with the latest of their line's that waits (CommControl).
static constexpr qsizetype pendingEventLimit = 1024;

// The byte that raises EofReceived when EOFEnable is on.
static constexpr char eofCharacter = 0x1A;

} // namespace serial
