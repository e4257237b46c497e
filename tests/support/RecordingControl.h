// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "automation/ClassRegistry.h"
#include "automation/Control.h"
#include "automation/Error.h"

#include <QHash>
#include <QStringList>
#include <QUuid>

// A stand-in for the serial control that records every property read and write in order,
// as text ("get PortOpen", "put CommPort=2", "put Settings=\"9600,N,8,1\"",
// "put OutData=[41 42]"), answers reads from what was written or preset, and can be told to
// refuse one call. Registered under a class id it replaces the real control for a test.
class RecordingControl : public automation::Control {
public:
    RecordingControl();
    ~RecordingControl() override;

    // Registers a factory under classId; the newest instance is reachable through last().
    static void install(const QUuid &classId);
    static void uninstall(const QUuid &classId);
    static RecordingControl *last();

    automation::Variant get(automation::DispId property) override;
    void put(automation::DispId property, const automation::Variant &value) override;
    void load(QByteArrayView savedState) override;
    void initNew() override;
    void advise(EventSink sink) override;
    bool invisibleAtRuntime() const override { return true; }

    // The calls so far; clearLog() forgets them (the stored values stay).
    const QStringList &log() const { return m_log; }
    void clearLog() { m_log.clear(); }

    // Value a read returns until the property is written.
    void preset(automation::DispId property, const automation::Variant &value);
    // The call whose log entry starts with `call` (for example "put PortOpen" or "get InData")
    // throws automation::Error(text) instead of taking effect, `times` times (-1: always).
    void refuse(const QString &call, const QString &text, int times = 1);

    // Raises the control's event, as the event loop would.
    void raise(automation::DispId event);

    bool broughtUp() const { return m_broughtUp; }
    QByteArray savedState() const { return m_savedState; }

    static QString propertyName(automation::DispId id);
    static QString describe(const automation::Variant &value);

private:
    void record(const QString &entry);

    QStringList m_log;
    QHash<automation::DispId, automation::Variant> m_values;
    QString m_refusedCall;
    QString m_refusalText;
    int m_refusals = 0;
    EventSink m_sink;
    bool m_broughtUp = false;
    QByteArray m_savedState;
};
