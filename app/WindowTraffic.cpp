// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowTraffic.h"

#include "Unit1_1.h"
#include "exchange/Message.h"
#include "toolkit/Edit.h"

#include <algorithm>

WindowTraffic::WindowTraffic(serial::Traffic &traffic, TForm1 &form, QObject *parent)
    : QObject(parent), m_form(form)
{
    connect(&traffic, &serial::Traffic::sent, this, &WindowTraffic::onSent);
    connect(&traffic, &serial::Traffic::taken, this, &WindowTraffic::onTaken);
    m_form.Memo1->setLineSource(this);
}

WindowTraffic::~WindowTraffic()
{
    m_form.Memo1->setLineSource(nullptr);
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

std::optional<toolkit::LineStamp> WindowTraffic::lineAdded(QString &line)
{
    if (!m_read)
        return std::nullopt;
    const Read read = std::move(*m_read);
    m_read.reset();
    // The line ends with the text read; in hex, the bytes it came from take its place.
    if (m_hexShown && line.endsWith(read.text)) {
        line.chop(read.text.size());
        line += QString::fromLatin1(read.bytes.toHex(' ').toUpper());
    }
    toolkit::LineStamp stamp{read.firstArrived.wall, std::nullopt};
    const auto sentBefore = std::find_if(m_sends.rbegin(), m_sends.rend(), [&](const auto &sent) {
        return sent <= read.firstArrived.steady;
    });
    if (sentBefore != m_sends.rend())
        stamp.sinceRequest = read.firstArrived.steady - *sentBefore;
    return stamp;
}
