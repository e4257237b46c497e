// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowTraffic.h"

#include "Unit1_1.h"
#include "serial/Traffic.h"
#include "toolkit/Edit.h"

WindowTraffic::WindowTraffic(serial::Traffic &traffic, TForm1 &form, QObject *parent)
    : QObject(parent), m_form(form)
{
    connect(&traffic, &serial::Traffic::sent, this, &WindowTraffic::onSent);
}

void WindowTraffic::onSent(const QByteArray &bytes, serial::TrafficTime)
{
    // A message goes as its text without blanks at either end, or as a block that blanks fill
    // out: without the trailing blanks, both are the message.
    QByteArray message = bytes;
    while (message.endsWith(' '))
        message.chop(1);
    m_form.Edit1->remember(QString::fromUtf8(message));
}
