// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/Control.h"
#include "serial/CommInterface.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLatin1StringView>
#include <QSocketNotifier>
#include <QStringView>

#include <algorithm>
#include <unistd.h>

// A flood of printable bytes into a line, and the check of what comes out of it. The pattern's
// length (4,093) shares no factor with the buffer sizes, so that a lost or repeated block shows
// up as a mismatch.
class Flood {
public:
    explicit Flood(qint64 total) : m_total(total)
    {
        QByteArray pattern;
        for (int i = 0; pattern.size() < patternSize; ++i)
            pattern += char(' ' + (i * 37 + i / 95) % 95);
        pattern.truncate(patternSize);
        m_doubled = pattern + pattern; // any pattern's length from any offset, in one piece
    }

    // Writes what `fd` takes without blocking; returns whether all has been written.
    bool writeTo(int fd) { return writeTo(fd, m_total); }
    // The same, up to the first `until` bytes of the flood.
    bool writeTo(int fd, qint64 until)
    {
        until = std::min(until, m_total);
        while (m_sent < until) {
            const qsizetype offset = m_sent % patternSize;
            const qint64 n = std::min<qint64>(patternSize, until - m_sent);
            const ssize_t done = ::write(fd, m_doubled.constData() + offset, size_t(n));
            if (done <= 0)
                return false; // full until the reader takes some
            m_sent += done;
        }
        return true;
    }

    // Compares received text with what comes next in the flood, a pattern's length at a time.
    void take(QStringView text)
    {
        for (qsizetype at = 0; at < text.size() && !m_wrong;) {
            const qsizetype offset = (m_received + at) % patternSize;
            const qsizetype n = std::min<qsizetype>(text.size() - at, patternSize);
            if (text.sliced(at, n) != QLatin1StringView(m_doubled.constData() + offset, n))
                m_wrong = true;
            at += n;
        }
        m_received += text.size();
    }

    qint64 sent() const { return m_sent; }
    qint64 received() const { return m_received; }
    bool finished() const { return m_wrong || m_received >= m_total; }
    bool intact() const { return !m_wrong && m_received == m_total; }
    bool mismatched() const { return m_wrong; }

private:
    static constexpr qsizetype patternSize = 4093;

    QByteArray m_doubled;
    qint64 m_total;
    qint64 m_sent = 0;
    qint64 m_received = 0;
    bool m_wrong = false;
};

// How a flood through a control went: the time from the first write to the last byte read, and
// the receive events it took.
struct FloodRun {
    double seconds = 0;
    qint64 events = 0;
};

// Runs `flood` into the open serial control `control` from `master`, the far end of its line, as
// fast as the line takes it, and checks the text of each receive event (receive threshold 1)
// against it, until every byte has come or one differed.
inline FloodRun floodThrough(automation::Control &control, int master, Flood &flood)
{
    FloodRun run;
    control.advise([&](automation::DispId) {
        ++run.events;
        flood.take(control.get(serial::dispid::InData).toText());
    });
    QSocketNotifier writable(master, QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, [&] {
        if (flood.writeTo(master))
            writable.setEnabled(false);
    });
    QElapsedTimer clock;
    clock.start();
    while (!flood.finished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    control.advise({});
    return run;
}
