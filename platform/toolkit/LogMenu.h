// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QMenu;
class QPoint;
class QWidget;

namespace toolkit {

class CaptureSwitch;
class Memo;

// The context menu of a log: the memo's standard entries, then "Capture to File…" (checked
// while a capture runs; choosing it again stops it) and "Save Log As…" (the log's text as
// UTF-8, each line behind its time and a tab while times are shown), then "Show Times" and
// the switches added. An error is shown by the application's default report.
class LogMenu : public QObject {
    Q_OBJECT

public:
    static const QString captureText;
    static const QString saveText;
    static const QString timesText;

    // Asks the user for a file: the parent, the dialog's title, and whether the file is to
    // be appended to (so that an existing one needs no confirmation). "" when cancelled.
    using FileQuestion =
        std::function<QString(QWidget *parent, const QString &title, bool appending)>;

    // Lives as long as the memo; `capture` must outlive it.
    LogMenu(Memo *memo, CaptureSwitch *capture);

    // Replaces the file dialog (an empty function: back to it).
    void setFileQuestion(FileQuestion question);

    // Adds a checkable entry after the others: checked while `isOn` says so, and `setOn` told
    // of the user's choice.
    void addSwitch(const QString &text, std::function<bool()> isOn,
                   std::function<void(bool)> setOn);

private:
    QMenu *createMenu(const QPoint &position);
    void popUp(const QPoint &position);
    void toggleCapture();
    void saveLogAs();
    QString askFile(const QString &title, bool appending);

    Memo *m_memo;
    CaptureSwitch *m_capture;
    FileQuestion m_question;
    struct Switch {
        QString text;
        std::function<bool()> isOn;
        std::function<void(bool)> setOn;
    };
    QList<Switch> m_switches;
};

} // namespace toolkit
