// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowTraffic.h"

#include "Unit1_1.h"
#include "exchange/Message.h"
#include "toolkit/Edit.h"

#include <algorithm>
#include <utility>

WindowTraffic::WindowTraffic(serial::Traffic &traffic, TForm1 &form, QObject *parent)
    : QObject(parent), m_form(form)
{
    connect(&traffic, &serial::Traffic::sent, this, &WindowTraffic::onSent);
    connect(&traffic, &serial::Traffic::taken, this, &WindowTraffic::onTaken);
    m_form.setReceivedLineView(this);
}

WindowTraffic::~WindowTraffic()
{
    m_form.setReceivedLineView(nullptr);
}

void WindowTraffic::onSent(const QByteArray &, serial::TrafficTime at)
{
    m_sends.push_back(at.steady);
    if (m_sends.size() > sendsKept)
        m_sends.pop_front();
    // The message as typed, which the box still holds while its send goes out: the bytes may
    // hold a line end and what its escapes stand for, which are added again when it is sent.
    m_form.Edit1->remember(exchange::trimmedMessage(m_form.Edit1->text()));
}

void WindowTraffic::onTaken(const QByteArray &bytes, const QString &text,
                            serial::TrafficTime firstArrived)
{
    m_read = Read{bytes, text, firstArrived};
}

toolkit::MemoLine WindowTraffic::lineOfRead(const QString &line)
{
    toolkit::MemoLine shown{line, std::nullopt};
    if (!m_read)
        return shown;
    const Read read = std::move(*m_read);
    m_read.reset();
    // The line ends with the text read; in hex, the bytes it came from take its place.
    if (m_hexShown && line.endsWith(read.text)) {
        shown.text.chop(read.text.size());
        shown.text += QString::fromLatin1(read.bytes.toHex(' ').toUpper());
    }
    shown.stamp = toolkit::LineStamp{read.firstByte.wall, waitSinceSend(read.firstByte.steady)};
    return shown;
}

std::optional<std::chrono::nanoseconds>
WindowTraffic::waitSinceSend(std::chrono::steady_clock::time_point firstByte) const
{
    const auto sentBefore = std::find_if(m_sends.rbegin(), m_sends.rend(),
                                         [&](const auto &sent) { return sent <= firstByte; });
    if (sentBefore == m_sends.rend())
        return std::nullopt;
    return firstByte - *sentBefore;
}
