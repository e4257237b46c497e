// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1_1.h"

#include "MessageMenu.h"
#include "ui_Unit1_1.h"

#include "automation/SafeArray.h"
#include "exchange/PortSetup.h"

#include <cstring>

TForm1 *Form1 = nullptr;

namespace {

namespace comEvent = serial::event;

using exchange::blockSize;
using exchange::bufferSize;
using exchange::comPort;
using exchange::lineSettings;

const QString portOpenText = QStringLiteral("  COM2:open  ");
const QString portClosedText = QStringLiteral("  COM2:close  ");
const QString receiveMarker = QStringLiteral("Receive>>>");
// The log keeps at most this many of its newest lines, holding at most this many characters
// (line breaks counted as one), and drops older lines as new ones come. Lines count alone while
// they average up to 79 characters, the marker included; longer lines, whose layout costs
// memory beside their text, meet the character limit first. Together they bound the program
// under 200 MB however long a device talks, and keep a Select All and Copy of the whole log
// short.
constexpr int logLineLimit = 100'000;
constexpr qsizetype logCharacterLimit = 8'000'000;
static_assert(logCharacterLimit >= logLineLimit * qsizetype(79 + 1),
              "lines of up to 79 characters and their breaks meet the line limit first");
// Every event panel text starts with one ideographic space.
const QString leadIn = QStringLiteral("\u3000");

} // namespace

TForm1::TForm1(QWidget *Owner) : toolkit::Form(Owner), m_ui(std::make_unique<Ui::TForm1>())
{
    m_ui->setupUi(this);
    Comm1 = m_ui->Comm1;
    Button1 = m_ui->Button1;
    Button2 = m_ui->Button2;
    StatusBar1 = m_ui->StatusBar1;
    Memo1 = m_ui->Memo1;
    Button3 = m_ui->Button3;
    Edit1 = m_ui->Edit1;
    Label1 = m_ui->Label1;
    Button4 = m_ui->Button4;
    Memo1->setMaximumBlockCount(logLineLimit);
    Memo1->setMaximumCharacterCount(logCharacterLimit);
    move(property("Left").toInt(), property("Top").toInt());
    new MessageMenu(Edit1, m_messageRules);
    bindHandlers();
}

TForm1::~TForm1() = default;

void TForm1::Button1Click(QObject *)
{
    Comm1->setCommPort(comPort);
    Comm1->setInBufferSize(bufferSize);
    Comm1->setOutBufferSize(bufferSize);
    Comm1->setSettings(lineSettings);
    Comm1->setInputLen(0);
    Comm1->setInBufferCount(0);
    if (Comm1->PortOpen())
        return;
    Comm1->setPortOpen(true);
    // Only once the port is really open: a failed open must not leave the panel saying so.
    StatusBar1->setPanelText(0, portOpenText);
}

void TForm1::Button2Click(QObject *)
{
    if (!Comm1->PortOpen())
        return;
    Comm1->setPortOpen(false);
    StatusBar1->setPanelText(0, portClosedText);
}

void TForm1::Comm1Comm(QObject *)
{
    QString event;
    switch (Comm1->CommEvent()) {
    case comEvent::Send:
        event = QStringLiteral("send data...");
        break;
    case comEvent::Receive: {
        Comm1->setInputLen(0);
        const automation::Variant line = automation::Variant(receiveMarker) + Comm1->InData();
        Memo1->appendLine(receivedLine(line.toText()));
        event = QStringLiteral("Receive data...");
        break;
    }
    case comEvent::CtsChanged:
        event = QStringLiteral("Clear-To-Send...");
        break;
    case comEvent::DsrChanged:
        event = QStringLiteral("Data-Set Ready...");
        break;
    case comEvent::CdChanged:
        event = QStringLiteral("Carrier Detect...");
        break;
    case comEvent::Ring:
        event = QStringLiteral("Ring...");
        break;
    case comEvent::EofReceived:
        event = QStringLiteral("EOF...");
        break;
    default:
        return;
    }
    StatusBar1->setPanelText(1, leadIn + event);
}

// The line of the read just made, as the window's view of reads shows it; without a view, as
// joined.
toolkit::MemoLine TForm1::receivedLine(const QString &line) const
{
    if (!m_receivedLineView)
        return {line, std::nullopt};
    return m_receivedLineView->lineOfRead(line);
}

void TForm1::Button3Click(QObject *)
{
    if (!Comm1->PortOpen())
        return;
    const QByteArray block = exchange::blockMessage(Edit1->text(), m_messageRules);
    Comm1->setRThreshold(blockSize);
    SendByteArray(Comm1, reinterpret_cast<const uchar *>(block.constData()), blockSize - 1);
}

void TForm1::Button4Click(QObject *)
{
    if (!Comm1->PortOpen())
        return;
    const exchange::TextMessage message = exchange::textMessage(Edit1->text(), m_messageRules);
    Comm1->setRThreshold(static_cast<short>(message.bytes.size()));
    // Bytes that are not UTF-8 text (an escape made them) go as they are, as a byte array.
    if (message.isText)
        Comm1->setOutData(automation::Variant(QString::fromUtf8(message.bytes)));
    else
        SendByteArray(Comm1, reinterpret_cast<const uchar *>(message.bytes.constData()),
                      static_cast<int>(message.bytes.size()) - 1);
}

void SendByteArray(TMSComm *Comm, const uchar *Data, int Last)
{
    automation::SafeArray array(Last);
    {
        automation::SafeArrayLock lock(array);
        std::memcpy(lock.data(), Data, static_cast<size_t>(Last) + 1);
    }
    Comm->setOutData(automation::Variant(std::move(array)));
}
