// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MSCommLib_TLB.h"
#include "ReceivedLineView.h"
#include "exchange/Message.h"
#include "toolkit/Edit.h"
#include "toolkit/Form.h"
#include "toolkit/Memo.h"
#include "toolkit/StatusBar.h"

#include <memory>

class QLabel;
class QPushButton;

namespace Ui {
class TForm1;
}

// The main window: open and close COM2, send the typed message as text or as a 20-byte
// block, and log what comes back. Controls and handler bindings come from Unit1_1.ui.
class TForm1 : public toolkit::Form {
    Q_OBJECT

public:
    explicit TForm1(QWidget *Owner = nullptr);
    ~TForm1() override;

    // What the send handlers do to the typed message beyond trimming it: nothing until the user
    // chooses a line end or escapes in Edit1's context menu (or on the command line).
    const exchange::MessageRules &messageRules() const { return m_messageRules; }
    void setMessageRules(const exchange::MessageRules &rules) { m_messageRules = rules; }

    TMSComm *Comm1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    toolkit::StatusBar *StatusBar1 = nullptr;
    toolkit::Memo *Memo1 = nullptr;
    QPushButton *Button3 = nullptr;
    toolkit::Edit *Edit1 = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *Button4 = nullptr;

public slots:
    void Button1Click(QObject *Sender);
    void Button2Click(QObject *Sender);
    void Comm1Comm(QObject *Sender);
    void Button3Click(QObject *Sender);
    void Button4Click(QObject *Sender);

    // How the log shows each line a read of InData adds; nullptr for the line as joined. It
    // must outlive the window or be unset.
    void setReceivedLineView(ReceivedLineView *view) { m_receivedLineView = view; }

private:
    toolkit::MemoLine receivedLine(const QString &line) const;

    std::unique_ptr<Ui::TForm1> m_ui;
    ReceivedLineView *m_receivedLineView = nullptr;
    exchange::MessageRules m_messageRules;
};

// The main window while the program runs; empty before it is built and after it is gone.
extern TForm1 *Form1;

// Writes bytes Data[0..Last] to Comm's OutData as a byte array with bounds 0..Last.
void SendByteArray(TMSComm *Comm, const uchar *Data, int Last);
