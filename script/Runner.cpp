// SPDX-License-Identifier: GPL-3.0-or-later
#include "Runner.h"

#include "Shown.h"

#include "automation/Control.h"
#include "automation/Error.h"
#include "automation/SafeArray.h"
#include "exchange/PortSetup.h"
#include "serial/CommInterface.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace script {

namespace {

namespace dispid = serial::dispid;
using automation::Variant;

// What came since the last match is kept up to this much, the newest; a device that talks while
// nothing is expected cannot fill the memory.
constexpr qsizetype receivedLimit = 1024 * 1024;
// The sends kept to find the one before a reply.
constexpr std::size_t sendsKept = 16;

// How a run leaves its steps early.
struct Missed {};
struct LineLost {
    QString reason;
};
struct Stopped {};

QString portName()
{
    return QStringLiteral("COM%1").arg(exchange::comPort);
}

QString awayTooLong(std::chrono::milliseconds time)
{
    return QStringLiteral("%1 went away and was not back within the step's time (%2)")
        .arg(portName(), shownDuration(time));
}

Variant byteArray(const QByteArray &bytes)
{
    automation::SafeArray array(static_cast<int>(bytes.size()) - 1);
    {
        // The inner block releases the lock before the array is moved into the Variant.
        automation::SafeArrayLock lock(array);
        std::memcpy(lock.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    return Variant(std::move(array));
}

} // namespace

Runner::Runner(automation::Control &control, serial::Traffic &traffic,
               QList<RunObserver *> observers, Setup setup, QObject *parent)
    : QObject(parent), m_control(control), m_observers(std::move(observers)),
      m_setup(std::move(setup))
{
    connect(&traffic, &serial::Traffic::taken, this,
            [this](const QByteArray &bytes, const QString &, serial::TrafficTime firstArrived) {
                onTaken(bytes, firstArrived);
            });
    connect(&traffic, &serial::Traffic::sent, this,
            [this](const QByteArray &, serial::TrafficTime at) { onSent(at); });
}

Runner::~Runner()
{
    // The callback holds `this`, so the control must not keep it past the Runner's life.
    m_control.advise({});
}

// Runs the script and turns the way it ended into an Outcome. The steps throw Missed, LineLost or
// Stopped to leave any depth of repeats at once; each of these, like a normal end, then closes the
// port and drops the callback, and finished() is the last thing told.
Outcome Runner::run(const Steps &steps)
{
    m_began = Clock::now();
    m_control.advise([this](automation::DispId event) { onEvent(event); });
    Outcome outcome = Outcome::Passed;
    try {
        openPort();
        tell([&](RunObserver &o) { o.opened(since()); });
        runSteps(steps);
        m_step = nullptr;
        if (m_away)
            tell([&](RunObserver &o) {
                o.noted(QStringLiteral("the script ended while %1 was away").arg(portName()),
                        since());
            });
    } catch (const Missed &) {
        outcome = Outcome::Failed;
    } catch (const LineLost &lost) {
        // m_step is null when the first opening failed, so no place is told. Otherwise m_passes
        // still holds the passes as they were at the throw, since an exception skips the
        // removeLast() in runSteps().
        const std::optional<Place> where = m_step ? std::optional(place(*m_step)) : std::nullopt;
        tell(
            [&](RunObserver &o) { o.lineFailed(where ? &*where : nullptr, lost.reason, since()); });
        outcome = Outcome::LineFailed;
    } catch (const Stopped &) {
        const std::optional<Place> where = m_step ? std::optional(place(*m_step)) : std::nullopt;
        tell([&](RunObserver &o) { o.stopped(where ? &*where : nullptr, since()); });
        outcome = Outcome::Stopped;
    }
    // Done before finished(), so that a closing error can still be noted; it leaves the outcome as
    // it is.
    closePort();
    m_control.advise({});
    tell([&](RunObserver &o) { o.finished(outcome, since()); });
    return outcome;
}

// Only sets the flag and wakes a waiting step; Stopped is thrown from the run's own stack, by
// waitUntil() or before the next step.
void Runner::stop()
{
    m_stopping = true;
    wake();
}

// As the window's open button does it: the six values on every open, then the port.
void Runner::openPort()
{
    try {
        m_control.put(dispid::CommPort, Variant::fromInt16(exchange::comPort));
        m_control.put(dispid::InBufferSize, Variant::fromInt16(exchange::bufferSize));
        m_control.put(dispid::OutBufferSize, Variant::fromInt16(exchange::bufferSize));
        m_control.put(dispid::Settings, Variant(exchange::lineSettings));
        m_control.put(dispid::InputLen, Variant::fromInt16(0));
        m_control.put(dispid::InBufferCount, Variant::fromInt16(0));
        if (!m_control.get(dispid::PortOpen).toBool())
            m_control.put(dispid::PortOpen, Variant::fromBool(true));
    } catch (const automation::Error &error) {
        throw LineLost{error.text()};
    }
    m_sends.clear();
    m_opened = Clock::now();
}

void Runner::closePort()
{
    try {
        if (m_control.get(dispid::PortOpen).toBool())
            m_control.put(dispid::PortOpen, Variant::fromBool(false));
    } catch (const automation::Error &error) {
        tell([&](RunObserver &o) { o.noted(error.text(), since()); });
    }
}

void Runner::runSteps(const Steps &steps)
{
    for (const Step &step : steps) {
        if (m_stopping)
            throw Stopped{};
        if (step.kind == Step::Kind::Repeat) {
            // One entry for each repeat around the current step, outermost first. For a "repeat 3"
            // inside pass 2 of a "repeat 5" the list is {2, 5}, {1, 3} at first and {2, 5}, {3, 3}
            // at the end.
            m_passes.append({0, step.count});
            for (int pass = 1; pass <= step.count; ++pass) {
                m_passes.last().number = pass;
                runSteps(step.steps);
            }
            m_passes.removeLast();
            continue;
        }
        m_step = &step;
        switch (step.kind) {
        case Step::Kind::Send:
        case Step::Kind::Block:
            send(step);
            break;
        case Step::Kind::Expect:
            expect(step);
            break;
        case Step::Kind::Wait:
            pause(step);
            break;
        case Step::Kind::Repeat:
            break;
        }
    }
}

// As the send buttons do it: the receive threshold, then OutData. Text that is not UTF-8 (an
// escape made it so) goes as a byte array.
void Runner::send(const Step &step)
{
    const Clock::duration at = since();
    // One deadline for all tries, so a line that keeps going away does not start the waiting
    // afresh each time.
    const Clock::time_point deadline = Clock::now() + defaultStepTime;
    const bool block = step.kind == Step::Kind::Block;
    // The conversion is outside the try below and run() does not catch automation::Error, so
    // m_setup.rules has to accept what parseScript() accepted.
    exchange::TextMessage message;
    if (block)
        message = {exchange::blockMessage(step.text, m_setup.rules), false};
    else
        message = exchange::textMessage(step.text, m_setup.rules);
    for (;;) {
        if (!waitUntil(deadline, [this] { return !m_away || m_lost; }))
            throw LineLost{awayTooLong(defaultStepTime)};
        if (m_lost)
            throw LineLost{*m_lost};
        try {
            // For "AT" and a carriage return this is 3; a block uses blockSize. expect() looks at
            // m_threshold to know whether it must lower it to 1.
            m_threshold = static_cast<short>(block ? exchange::blockSize : message.bytes.size());
            m_control.put(dispid::RThreshold, Variant::fromInt16(m_threshold));
            m_control.put(dispid::OutData, message.isText
                                               ? Variant(QString::fromUtf8(message.bytes))
                                               : byteArray(message.bytes));
            break;
        } catch (const automation::Error &error) {
            // A line that has just gone says so in an event still on its way; then it is waited
            // for, as a line already away is.
            if (!waitUntil(deadline, [this] { return m_away || m_lost; }) || !m_away)
                throw LineLost{error.text()};
        }
    }
    tell([&](RunObserver &o) { o.sent(place(step), message.bytes, at); });
}

void Runner::expect(const Step &step)
{
    const Clock::duration at = since();
    const Clock::time_point deadline = Clock::now() + step.time;
    std::optional<BytePattern::Span> span;
    // Searches everything kept since the last match, so a reply that came before this step began
    // counts too. It runs again at each wake.
    const auto found = [&] {
        span = step.pattern.match(m_received);
        return span.has_value();
    };
    // Under a send's threshold a reply shorter than the send (an AT command's "OK") raises no
    // receive event; while an expect waits, every byte is read as it comes.
    if (m_threshold != 1) {
        try {
            m_control.put(dispid::RThreshold, Variant::fromInt16(1));
        } catch (const automation::Error &error) {
            throw LineLost{error.text()};
        }
        m_threshold = 1;
    }
    Match match;
    // The result is ignored because `span` tells more: found() is tried first, so bytes that match
    // win even when the line was lost or the time is just up.
    waitUntil(deadline, [&] { return found() || m_lost; });
    if (!span) {
        if (m_lost)
            throw LineLost{*m_lost};
        if (m_away)
            throw LineLost{awayTooLong(step.time)};
        tell([&](RunObserver &o) { o.missed(place(step), m_received, m_dropped, at); });
        throw Missed{};
    }
    // The read that brought the match's last byte, and the send before it.
    const auto read = std::find_if(m_reads.begin(), m_reads.end(),
                                   [&](const Read &r) { return r.end >= span->end; });
    // Read ends are offsets in m_received. With the reads "O" and "K\r\n" the ends are 1 and 4; a
    // match of "OK" ends at 2, so the second read's arrival counts.
    const Clock::time_point arrived = read != m_reads.end() ? read->arrived : Clock::now();
    const auto sentBefore = std::find_if(m_sends.rbegin(), m_sends.rend(),
                                         [&](Clock::time_point sent) { return sent <= arrived; });
    match.reply = arrived - (sentBefore != m_sends.rend() ? *sentBefore : m_opened);
    match.bytes = m_received.sliced(span->start, span->end - span->start);

    // What came before the match goes with it; what follows stays for the next expect. In the
    // example the ends 1 and 4 become -1 and 2, and the first read is dropped.
    m_received.remove(0, span->end);
    m_dropped = 0;
    for (Read &r : m_reads)
        r.end -= span->end;
    while (!m_reads.empty() && m_reads.front().end <= 0)
        m_reads.pop_front();
    tell([&](RunObserver &o) { o.matched(place(step), match, at); });
}

void Runner::pause(const Step &step)
{
    tell([&](RunObserver &o) { o.waiting(place(step), since()); });
    // The condition never holds, so the pause lasts its full time unless stop() ends it. A line
    // lost meanwhile shows at the next send or expect.
    waitUntil(Clock::now() + step.time, [] { return false; });
}

void Runner::onEvent(qint32 event)
{
    if (event == dispid::OnAway || event == dispid::OnAwayEnded) {
        const bool away = event == dispid::OnAway;
        // onComm() may already have set m_away for the same loss; the comparison keeps observers
        // from hearing of it twice.
        if (away != m_away) {
            m_away = away;
            tell([&](RunObserver &o) { away ? o.away(since()) : o.back(since()); });
        }
    } else if (event == dispid::OnComm) {
        try {
            onComm();
        } catch (const automation::Error &error) {
            // Kept for the step to throw, since this runs inside the control's event call. The
            // first reason stays.
            if (!m_lost)
                m_lost = error.text();
        }
    }
    wake();
}

// As the window's handler reads a receive event; the bytes taken come through the traffic.
void Runner::onComm()
{
    switch (m_control.get(dispid::CommEvent).toInt16()) {
    case serial::event::Receive:
        m_control.put(dispid::InputLen, Variant::fromInt16(0));
        m_control.get(dispid::InData);
        break;
    case serial::event::DeviceDisconnected:
        // m_lost ends a waiting send or expect; m_away lets it wait on until its deadline.
        if (!m_setup.reconnect) {
            m_lost = QStringLiteral("%1 was disconnected, and --no-reconnect leaves it so")
                         .arg(portName());
        } else if (!m_away) {
            // Waited for from now; the control's word that it waits follows.
            m_away = true;
            tell([&](RunObserver &o) { o.away(since()); });
        }
        break;
    default:
        break;
    }
}

void Runner::onTaken(const QByteArray &bytes, serial::TrafficTime firstArrived)
{
    m_received += bytes;
    // Each read is marked by where it ends in m_received, so the ends never fall from front to
    // back and used-up reads are at the front.
    m_reads.push_back({m_received.size(), firstArrived.steady});
    if (m_received.size() > receivedLimit) {
        // With 1,048,600 bytes held, the oldest 24 go, m_dropped grows by 24 and each read's end
        // moves down by 24.
        const qsizetype excess = m_received.size() - receivedLimit;
        m_received.remove(0, excess);
        m_dropped += excess;
        for (Read &r : m_reads)
            r.end -= excess;
        while (!m_reads.empty() && m_reads.front().end <= 0)
            m_reads.pop_front();
    }
    wake();
}

void Runner::onSent(serial::TrafficTime at)
{
    m_sends.push_back(at.steady);
    if (m_sends.size() > sendsKept)
        m_sends.pop_front();
}

// Runs an event loop until `done` holds (true) or the deadline passes (false). The order of the
// checks matters: a stop comes first, and `done` is asked before the time, so a condition met at
// the last moment still counts.
bool Runner::waitUntil(Clock::time_point deadline, const std::function<bool()> &done)
{
    for (;;) {
        if (m_stopping)
            throw Stopped{};
        if (done())
            return true;
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Rounded up: 0.4 ms cut to 0 would make the timer fire at once and the loop spin until
        // the deadline.
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(left));
        // Set only while the loop runs, so wake() does nothing at other times; no change is
        // missed, as the conditions are checked again before the next wait.
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
}

void Runner::wake()
{
    if (m_loop)
        m_loop->quit();
}

// Holds a pointer into the script beside the passes, so the steps must stay alive while the Place
// is used.
Place Runner::place(const Step &step) const
{
    return {&step, m_passes};
}

} // namespace script
