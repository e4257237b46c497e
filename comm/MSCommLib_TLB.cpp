// SPDX-License-Identifier: GPL-3.0-or-later
#include "MSCommLib_TLB.h"

#include <utility>

using automation::Variant;
namespace dispid = serial::dispid;

// Wraps the control made for commControlClassId. Every property accessor below is one get or put
// through control() by dispatch id, converted to or from a Variant on the way, so no property
// value is cached here. The control's events come back through onControlEvent; the only state kept
// is the window title saved by showAway.
TMSComm::TMSComm(QWidget *parent) : toolkit::OleControl(serial::commControlClassId, parent) {}

short TMSComm::CommPort()
{
    return control().get(dispid::CommPort).toInt16();
}

void TMSComm::setCommPort(short value)
{
    control().put(dispid::CommPort, Variant::fromInt16(value));
}

short TMSComm::InBufferSize()
{
    return control().get(dispid::InBufferSize).toInt16();
}

void TMSComm::setInBufferSize(short value)
{
    control().put(dispid::InBufferSize, Variant::fromInt16(value));
}

short TMSComm::InBufferCount()
{
    return control().get(dispid::InBufferCount).toInt16();
}

void TMSComm::setInBufferCount(short value)
{
    control().put(dispid::InBufferCount, Variant::fromInt16(value));
}

short TMSComm::InputLen()
{
    return control().get(dispid::InputLen).toInt16();
}

void TMSComm::setInputLen(short value)
{
    control().put(dispid::InputLen, Variant::fromInt16(value));
}

short TMSComm::OutBufferSize()
{
    return control().get(dispid::OutBufferSize).toInt16();
}

void TMSComm::setOutBufferSize(short value)
{
    control().put(dispid::OutBufferSize, Variant::fromInt16(value));
}

bool TMSComm::PortOpen()
{
    return control().get(dispid::PortOpen).toBool();
}

void TMSComm::setPortOpen(bool value)
{
    control().put(dispid::PortOpen, Variant::fromBool(value));
}

short TMSComm::RThreshold()
{
    return control().get(dispid::RThreshold).toInt16();
}

void TMSComm::setRThreshold(short value)
{
    control().put(dispid::RThreshold, Variant::fromInt16(value));
}

QString TMSComm::Settings()
{
    return control().get(dispid::Settings).toText();
}

void TMSComm::setSettings(const QString &value)
{
    control().put(dispid::Settings, Variant(value));
}

// Passes the Variant on unconverted, so its type is the caller's choice; InData likewise hands
// back whatever type the control gave.
void TMSComm::setOutData(const Variant &value)
{
    control().put(dispid::OutData, value);
}

Variant TMSComm::InData()
{
    return control().get(dispid::InData);
}

short TMSComm::CommEvent()
{
    return control().get(dispid::CommEvent).toInt16();
}

void TMSComm::onControlEvent(automation::DispId event)
{
    // OnComm alone becomes a signal. The text is fetched while OnAway is handled, and the empty
    // text for OnAwayEnded makes showAway restore the title.
    if (event == dispid::OnComm)
        emit OnComm();
    else if (event == dispid::OnAway)
        showAway(control().get(dispid::AwayText).toText());
    else if (event == dispid::OnAwayEnded)
        showAway({});
}

void TMSComm::showAway(const QString &text)
{
    QWidget *shown = window();
    if (text.isEmpty()) {
        // With no saved title there is nothing to undo, so a stray end event leaves the window
        // alone. The exchange also empties the optional, so that the next away saves the title
        // afresh.
        if (m_titleBeforeAway)
            shown->setWindowTitle(*std::exchange(m_titleBeforeAway, std::nullopt));
        return;
    }
    if (!m_titleBeforeAway)
        m_titleBeforeAway = shown->windowTitle();
    shown->setWindowTitle(QStringLiteral("%1 \u2013 %2").arg(*m_titleBeforeAway, text));
}
