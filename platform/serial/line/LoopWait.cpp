// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoopWait.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

namespace serial {

LoopWait::End LoopWait::until(const std::function<bool()> &finished, QDeadlineTimer deadline)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    QEventLoop *const outer = m_loop;
    m_loop = &loop;
    const auto restore = qScopeGuard([this, outer] { m_loop = outer; });
    for (;;) {
        if (finished())
            return End::Done;
        if (deadline.hasExpired())
            return End::TimedOut;
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        // Painting and the socket go on; clicks and keys wait in the queue until we return.
        if (loop.exec(QEventLoop::ExcludeUserInputEvents) != 1)
            return End::Quitting;
    }
}

void LoopWait::wake()
{
    if (m_loop)
        m_loop->exit(1);
}

} // namespace serial
