// SPDX-License-Identifier: GPL-3.0-or-later
#include "MSCommLib_TLB.h"

using automation::Variant;

const QUuid TMSComm::CLASS_MSComm{0x648A5600, 0x2C6E, 0x101B, 0x82, 0xB6, 0x00,
                                  0x00,       0x00,   0x00,   0x00, 0x14};

TMSComm::TMSComm(QWidget *parent) : toolkit::OleControl(CLASS_MSComm, parent) {}

short TMSComm::CommPort()
{
    return control().get(DispCommPort).toInt16();
}

void TMSComm::setCommPort(short value)
{
    control().put(DispCommPort, Variant::fromInt16(value));
}

short TMSComm::InBufferSize()
{
    return control().get(DispInBufferSize).toInt16();
}

void TMSComm::setInBufferSize(short value)
{
    control().put(DispInBufferSize, Variant::fromInt16(value));
}

short TMSComm::InBufferCount()
{
    return control().get(DispInBufferCount).toInt16();
}

void TMSComm::setInBufferCount(short value)
{
    control().put(DispInBufferCount, Variant::fromInt16(value));
}

short TMSComm::InputLen()
{
    return control().get(DispInputLen).toInt16();
}

void TMSComm::setInputLen(short value)
{
    control().put(DispInputLen, Variant::fromInt16(value));
}

short TMSComm::OutBufferSize()
{
    return control().get(DispOutBufferSize).toInt16();
}

void TMSComm::setOutBufferSize(short value)
{
    control().put(DispOutBufferSize, Variant::fromInt16(value));
}

bool TMSComm::PortOpen()
{
    return control().get(DispPortOpen).toBool();
}

void TMSComm::setPortOpen(bool value)
{
    control().put(DispPortOpen, Variant::fromBool(value));
}

short TMSComm::RThreshold()
{
    return control().get(DispRThreshold).toInt16();
}

void TMSComm::setRThreshold(short value)
{
    control().put(DispRThreshold, Variant::fromInt16(value));
}

QString TMSComm::Settings()
{
    return control().get(DispSettings).toText();
}

void TMSComm::setSettings(const QString &value)
{
    control().put(DispSettings, Variant(value));
}

void TMSComm::setOutData(const Variant &value)
{
    control().put(DispOutData, value);
}

Variant TMSComm::InData()
{
    return control().get(DispInData);
}

short TMSComm::CommEvent()
{
    return control().get(DispCommEvent).toInt16();
}

void TMSComm::onControlEvent(automation::DispId event)
{
    if (event == DispOnComm)
        emit OnComm();
}
