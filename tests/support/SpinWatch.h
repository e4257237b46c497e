// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CpuUse.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

// Shows that the process does not spin from the moment this is made: spinning() runs the event
// loop until a given time has passed since then and says how much CPU the process used
// meanwhile, when that is a fifth of the time or more.
class SpinWatch {
public:
    SpinWatch() : m_cpuBefore(cpuSeconds()) { m_wall.start(); }

    // "" when the process used less than a fifth of the time as CPU until `ms` had passed,
    // else what it used ("0.9 s of CPU in 1 s").
    QString spinning(int ms)
    {
        QTest::qWait(int(qMax<qint64>(0, ms - m_wall.elapsed())));
        const double cpu = cpuSeconds() - m_cpuBefore;
        const double elapsed = double(m_wall.elapsed()) / 1000;
        if (cpu < 0.2 * elapsed)
            return {};
        return QStringLiteral("%1 s of CPU in %2 s").arg(cpu).arg(elapsed);
    }

private:
    double m_cpuBefore;
    QElapsedTimer m_wall;
};
