// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMenu.h"

#include "Application.h"
#include "CaptureSwitch.h"
#include "Memo.h"
#include "automation/Error.h"

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextDocument>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

namespace {

QString kindOfFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO or a pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("something else");
}

// Writes all of `bytes` to `fd`; 0, or the system error that stopped it.
int writeAll(int fd, QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (written < 0 && errno != EINTR)
            return errno;
        if (written > 0)
            bytes = bytes.sliced(written);
    }
    return 0;
}

// The log's text as UTF-8, each line behind its time (nothing for a line without one) and a
// tab, the lines apart as QTextDocument::toPlainText() sets them.
QByteArray textWithTimes(const Memo &memo)
{
    QString text;
    for (QTextBlock block = memo.document()->begin(); block.isValid(); block = block.next()) {
        if (block != memo.document()->begin())
            text += u'\n';
        if (const auto stamp = Memo::stampOf(block))
            text += Memo::stampText(*stamp);
        text += u'\t';
        QString line = block.text();
        line.replace(QChar::Nbsp, u' ').replace(QChar::LineSeparator, u'\n');
        text += line;
    }
    return text.toUtf8();
}

// Writes the log's text, the lines still waiting to go in included, to `path` as UTF-8: over a
// regular file at once and whole (keeping its mode), or into a new file of mode 0600. Throws
// automation::Error naming the file and the reason when it cannot, or when `path` names
// anything but a regular file (a FIFO, a device, a folder), which stays as it was.
void saveLog(Memo &memo, const QString &path)
{
    // QSaveFile renames its new file over whatever bears the name: a FIFO or a device node
    // would be replaced by a regular file. Only a regular file, or nothing, may be there; the
    // name is followed through symbolic links, as QSaveFile follows them.
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    if (exists && !S_ISREG(status.st_mode))
        throw automation::Error(QStringLiteral("Cannot save the log to %1: it is %2, not a "
                                               "regular file, and only a regular file is saved "
                                               "over")
                                    .arg(path, kindOfFile(status.st_mode)));
    memo.addWaitingLines();
    QByteArray text = memo.timesShown() ? textWithTimes(memo) : memo.toPlainText().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    QSaveFile file(path);
    QString reason;
    if (!file.open(QIODevice::WriteOnly))
        reason = file.errorString();
    // A new file is the user's alone, as a capture is; one saved over keeps its mode, which
    // QSaveFile gives the file that replaces it.
    else if (!exists && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        reason = file.errorString();
    // Through the descriptor: QSaveFile's write() stops short on a full disk without a reason,
    // and would commit what it got.
    else if (const int error = writeAll(file.handle(), text))
        reason = QString::fromLocal8Bit(std::strerror(error));
    else if (!file.commit())
        reason = file.errorString();
    if (!reason.isEmpty())
        throw automation::Error(QStringLiteral("Cannot save the log to %1: %2").arg(path, reason));
}

// The titles of the file dialogs; each entry that opens one is its title and an ellipsis.
const QString captureTitle = QStringLiteral("Capture to File");
const QString saveTitle = QStringLiteral("Save Log As");

} // namespace

const QString LogMenu::captureText = captureTitle + u'\u2026';
const QString LogMenu::saveText = saveTitle + u'\u2026';
const QString LogMenu::timesText = QStringLiteral("Show Times");

LogMenu::LogMenu(Memo *memo, CaptureSwitch *capture)
    : QObject(memo), m_memo(memo), m_capture(capture)
{
    m_memo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_memo, &QWidget::customContextMenuRequested, this, &LogMenu::popUp);
}

QMenu *LogMenu::createMenu(const QPoint &position)
{
    QMenu *menu = m_memo->createStandardContextMenu(position);
    menu->addSeparator();
    // The entries act once the menu has finished with the click that chose them: a failing
    // one is reported while waiting events come in, and the closed menu deletes itself then.
    QAction *capture =
        menu->addAction(captureText, this, &LogMenu::toggleCapture, Qt::QueuedConnection);
    capture->setCheckable(true);
    capture->setChecked(m_capture->capturing());
    menu->addAction(saveText, this, &LogMenu::saveLogAs, Qt::QueuedConnection);
    menu->addSeparator();
    QAction *times = menu->addAction(timesText, m_memo, &Memo::setTimesShown);
    times->setCheckable(true);
    times->setChecked(m_memo->timesShown());
    for (const Switch &entry : m_switches) {
        QAction *action = menu->addAction(entry.text, this, entry.setOn);
        action->setCheckable(true);
        action->setChecked(entry.isOn());
    }
    return menu;
}

void LogMenu::setFileQuestion(FileQuestion question)
{
    m_question = std::move(question);
}

void LogMenu::addSwitch(const QString &text, std::function<bool()> isOn,
                        std::function<void(bool)> setOn)
{
    m_switches.append({text, std::move(isOn), std::move(setOn)});
}

void LogMenu::popUp(const QPoint &position)
{
    QMenu *menu = createMenu(position);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_memo->viewport()->mapToGlobal(position));
}

void LogMenu::toggleCapture()
{
    try {
        if (m_capture->capturing()) {
            m_capture->stopCapture();
            return;
        }
        if (const QString path = askFile(captureTitle, true); !path.isEmpty())
            m_capture->startCapture(path);
    } catch (...) {
        Application::handleException(std::current_exception());
    }
}

void LogMenu::saveLogAs()
{
    try {
        if (const QString path = askFile(saveTitle, false); !path.isEmpty())
            saveLog(*m_memo, path);
    } catch (...) {
        Application::handleException(std::current_exception());
    }
}

QString LogMenu::askFile(const QString &title, bool appending)
{
    if (m_question)
        return m_question(m_memo, title, appending);
    return QFileDialog::getSaveFileName(m_memo, title, {}, {}, nullptr,
                                        appending ? QFileDialog::DontConfirmOverwrite
                                                  : QFileDialog::Options());
}

} // namespace toolkit
