// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSettings.h"

#include "automation/Error.h"

#include <QStringList>

#include <cmath>

namespace serial {

namespace {

// Turns "baud,parity,data,stop" text into LineSettings and back, and works out how long bytes take
// on the line at those settings, which closeBound() uses. parse() checks the fields from left to
// right, and the first bad one throws through refuse(), so a caller gets complete settings or
// none. Because refuse() does not return, the branches that call it need no return of their own.
[[noreturn]] void refuse(const QString &text, const QString &field, const QString &value,
                         const QString &rule)
{
    throw automation::Error(
        QStringLiteral("Invalid Settings \"%1\": %2 \"%3\" %4").arg(text, field, value, rule));
}

// Accepts ASCII digits alone, because toInt() by itself would also take a sign or blanks around
// the number, such as "+9600" or " 9600".
bool isDecimal(const QString &field)
{
    if (field.isEmpty())
        return false;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

LineSettings LineSettings::parse(const QString &text)
{
    // Empty fields are kept, so "9600,,8,1" still has four and is refused for its parity, while an
    // empty text counts as one field.
    const QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4)
        throw automation::Error(
            QStringLiteral("Invalid Settings \"%1\": expected four comma-separated fields "
                           "\"baud,parity,data,stop\" such as \"9600,N,8,1\", got %2")
                .arg(text)
                .arg(fields.size()));

    LineSettings settings;

    const QString &baud = fields[0];
    bool ok = false;
    // A number too large for 32 bits clears `ok`; "0" converts well and is caught by the range
    // test.
    const qint32 rate = isDecimal(baud) ? baud.toInt(&ok) : 0;
    if (!ok || rate <= 0)
        refuse(text, QStringLiteral("baud rate"), baud,
               QStringLiteral("is not a positive integer"));
    settings.baudRate = rate;

    const QString &parity = fields[1];
    // Upper case serves the comparison only; the error quotes the letter as it was typed.
    const QString parityLetter = parity.toUpper();
    if (parityLetter == QLatin1String("N"))
        settings.parity = QSerialPort::NoParity;
    else if (parityLetter == QLatin1String("E"))
        settings.parity = QSerialPort::EvenParity;
    else if (parityLetter == QLatin1String("O"))
        settings.parity = QSerialPort::OddParity;
    else if (parityLetter == QLatin1String("M"))
        settings.parity = QSerialPort::MarkParity;
    else if (parityLetter == QLatin1String("S"))
        settings.parity = QSerialPort::SpaceParity;
    else
        refuse(text, QStringLiteral("parity"), parity,
               QStringLiteral("is not one of N, E, O, M, S"));

    const QString &data = fields[2];
    // The whole field is compared, so "08" or "8 " is refused.
    if (data == QLatin1String("5"))
        settings.dataBits = QSerialPort::Data5;
    else if (data == QLatin1String("6"))
        settings.dataBits = QSerialPort::Data6;
    else if (data == QLatin1String("7"))
        settings.dataBits = QSerialPort::Data7;
    else if (data == QLatin1String("8"))
        settings.dataBits = QSerialPort::Data8;
    else
        refuse(text, QStringLiteral("data bits"), data, QStringLiteral("is not 5, 6, 7 or 8"));

    const QString &stop = fields[3];
    if (stop == QLatin1String("1"))
        settings.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("2"))
        settings.stopBits = QSerialPort::TwoStop;
    else if (stop == QLatin1String("1.5"))
        // termios has no 1.5 stop bits, so Linux serial drivers cannot produce them.
        refuse(text, QStringLiteral("stop bits"), stop,
               QStringLiteral("are not supported on Linux; use 1 or 2"));
    else
        refuse(text, QStringLiteral("stop bits"), stop, QStringLiteral("is not 1 or 2"));

    return settings;
}

QString LineSettings::toString() const
{
    QChar parityLetter = QLatin1Char('N');
    switch (parity) {
    case QSerialPort::EvenParity:
        parityLetter = QLatin1Char('E');
        break;
    case QSerialPort::OddParity:
        parityLetter = QLatin1Char('O');
        break;
    case QSerialPort::MarkParity:
        parityLetter = QLatin1Char('M');
        break;
    case QSerialPort::SpaceParity:
        parityLetter = QLatin1Char('S');
        break;
    default:
        break;
    }
    // The enumerators of DataBits equal their bit counts, so the cast prints Data8 as 8.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(baudRate)
        .arg(parityLetter)
        .arg(int(dataBits))
        .arg(stopBits == QSerialPort::TwoStop ? 2 : 1);
}

std::chrono::milliseconds LineSettings::timeOnLine(qint64 bytes) const
{
    double bits = 1.0 + double(dataBits);
    if (parity != QSerialPort::NoParity)
        bits += 1.0;
    bits += stopBits == QSerialPort::TwoStop          ? 2.0
            : stopBits == QSerialPort::OneAndHalfStop ? 1.5
                                                      : 1.0;
    // Settings filled in without parse() could hold a rate of zero or less; 1 then avoids dividing
    // by zero.
    const double rate = baudRate > 0 ? double(baudRate) : 1.0;
    // Rounding up keeps a short write from counting as no time: one byte at 9600,N,8,1 is 10 bits,
    // 1.04 ms, and gives 2 ms. At 9600,E,7,2 a byte is 11 bits, so 100 bytes take 114.6 ms and
    // give 115.
    return std::chrono::milliseconds(qint64(std::ceil(double(bytes) * bits * 1000.0 / rate)));
}

} // namespace serial
