// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Flood.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <functional>

// Follows a flood into the receive log and checks each entry against it as the log takes the
// entry: the log keeps only its newest lines, so what it holds at the end is not the flood.
// Every entry must start with the receive marker; what follows the marker is the flood's next
// bytes. `done` runs once the first `until` bytes are checked, at the first mismatch or at an
// entry without its marker.
class LoggedFlood {
public:
    LoggedFlood(QTextDocument *log, qint64 total, qint64 until, std::function<void()> done)
        : m_expected(total), m_until(until), m_done(std::move(done))
    {
        m_connection =
            QObject::connect(log, &QTextDocument::contentsChange, log,
                             [this, log](int at, int, int added) { take(log, at, added); });
    }
    ~LoggedFlood() { stop(); }
    LoggedFlood(const LoggedFlood &) = delete;
    LoggedFlood &operator=(const LoggedFlood &) = delete;

    // Takes nothing more: what the log does afterwards (a clear) is not the flood's.
    void stop() { QObject::disconnect(m_connection); }

    qint64 checked() const { return m_expected.received(); }
    qint64 entries() const { return m_entries; } // one for each receive event
    bool marked() const { return m_marked; }
    // The first `until` bytes came, each in its place, every entry with its marker. Bytes past
    // them are checked too, up to the end of the entry that holds the last of them.
    bool intact() const { return m_marked && checked() >= m_until && !mismatch(); }

private:
    bool mismatch() const { return m_expected.mismatched(); }
    bool over() const { return !m_marked || mismatch() || checked() >= m_until; }

    void take(QTextDocument *log, int at, int added)
    {
        if (added == 0 || over())
            return;
        QTextCursor entry(log);
        entry.setPosition(at);
        entry.setPosition(at + added, QTextCursor::KeepAnchor);
        QString text = entry.selectedText();
        if (text.startsWith(QChar::ParagraphSeparator))
            text.remove(0, 1);
        // Entries that came within a frame go in together, a line break between them.
        for (const QStringView one : QStringView(text).split(QChar::ParagraphSeparator)) {
            ++m_entries;
            m_marked = m_marked && one.startsWith(marker);
            m_expected.take(one.sliced(std::min(marker.size(), one.size())));
        }
        if (over() && m_done)
            m_done();
    }

    static constexpr QStringView marker = u"Receive>>>";
    Flood m_expected;
    qint64 m_until;
    std::function<void()> m_done;
    QMetaObject::Connection m_connection;
    qint64 m_entries = 0;
    bool m_marked = true;
};
