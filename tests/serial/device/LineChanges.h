// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "serial/CommInterface.h"

#include <QTest>

#include <sys/ioctl.h>

// The rows of a test that changes one modem line of the far end: its lines before and after
// ("before", "after", TIOCM_ bits) and the event the change gives ("code").
inline void addLineChangeRows()
{
    namespace event = serial::event;
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<qint16>("code");
    QTest::newRow("CTS raised") << 0 << TIOCM_CTS << event::CtsChanged;
    QTest::newRow("CTS lowered") << TIOCM_CTS << 0 << event::CtsChanged;
    QTest::newRow("DSR raised") << 0 << TIOCM_DSR << event::DsrChanged;
    QTest::newRow("DSR lowered") << TIOCM_DSR << 0 << event::DsrChanged;
    QTest::newRow("CD raised") << 0 << TIOCM_CD << event::CdChanged;
    QTest::newRow("CD lowered") << TIOCM_CD << 0 << event::CdChanged;
    QTest::newRow("CTS lowered, others up")
        << (TIOCM_CTS | TIOCM_DSR | TIOCM_CD) << (TIOCM_DSR | TIOCM_CD) << event::CtsChanged;
}

// The rows of a test that ends a port's watch of the modem lines while it waits ("how"): by
// closing the port, destroying the control, or starting the control afresh.
inline void addWatchEndingRows()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("closing the port") << "close";
    QTest::newRow("destroying the control") << "destroy";
    QTest::newRow("starting the control afresh") << "initNew";
}
