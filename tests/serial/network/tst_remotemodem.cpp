// SPDX-License-Identifier: GPL-3.0-or-later
// Modem lines on a line on another machine: the simulated modem device preloaded into a real
// ser2net, whose changes reach the control as RFC 2217's NOTIFY-MODEMSTATE and become the
// same events as on a local device.
#include "ControlCalls.h"
#include "FakeModem.h"
#include "RemoteLine.h"
#include "serial/CommConstants.h"
#include "serial/control/CommControl.h"

#include <QTest>

using automation::Variant;
using serial::CommControl;
namespace dispid = serial::dispid;
namespace event = serial::event;

#define START(line) QVERIFY2((line).start(), qPrintable((line).errorString()))

namespace {

} // namespace

class TestRemoteModem : public QObject {
    Q_OBJECT

private slots:
    void farEndLineChangesBecomeTheirEvents()
    {
        // ser2net gets the library alone: it is not built with the sanitizers.
        RemoteLine line(Ser2Net::Protocol::Rfc2217, QStringLiteral("115200e71"),
                        QByteArray(SERIALTRY_FAKEMODEM_LIBRARY));
        FakeModem modem(line.far().slavePath());
        QVERIFY2(modem.isValid(), qPrintable(modem.error()));
        START(line);
        CommControl control;
        EventLog log(control);
        control.put(dispid::CommPort, number(2));
        control.put(dispid::PortOpen, Variant::fromBool(true));

        // ser2net samples the lines about once a second.
        modem.raise(TIOCM_CTS);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes(), QList<qint16>{event::CtsChanged}, arrivalTimeoutMs);
        modem.lower(TIOCM_CTS);
        QTRY_COMPARE_WITH_TIMEOUT(
            log.codes(), (QList<qint16>{event::CtsChanged, event::CtsChanged}), arrivalTimeoutMs);

        // Two lines in one step: one notification, both events, DSR before CD.
        modem.setLines(TIOCM_DSR | TIOCM_CD, 0);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 4, arrivalTimeoutMs);
        QCOMPARE(log.codes().sliced(2), (QList<qint16>{event::DsrChanged, event::CdChanged}));

        // A ring is reported once, when it ends.
        const quint32 polled = modem.getCalls();
        modem.raise(TIOCM_RI);
        QTRY_VERIFY_WITH_TIMEOUT(modem.getCalls() >= polled + 2, arrivalTimeoutMs);
        QCOMPARE(log.codes().size(), 4);
        modem.lower(TIOCM_RI);
        QTRY_COMPARE_WITH_TIMEOUT(log.codes().size(), 5, arrivalTimeoutMs);
        QCOMPARE(log.codes().last(), event::Ring);
    }
};

QTEST_GUILESS_MAIN(TestRemoteModem)
#include "tst_remotemodem.moc"
