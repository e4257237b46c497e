// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMenu.h"

#include "Application.h"
#include "CaptureSwitch.h"
#include "Memo.h"
#include "automation/Error.h"

#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>

#include <exception>

namespace toolkit {

const QString LogMenu::captureText = QStringLiteral("Capture to File\u2026");
const QString LogMenu::saveText = QStringLiteral("Save Log As\u2026");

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
    QAction *capture = menu->addAction(captureText, this, &LogMenu::toggleCapture);
    capture->setCheckable(true);
    capture->setChecked(m_capture->capturing());
    menu->addAction(saveText, this, &LogMenu::saveLogAs);
    return menu;
}

void LogMenu::setFileQuestion(FileQuestion question)
{
    m_question = std::move(question);
}

void LogMenu::saveLog(Memo &memo, const QString &path)
{
    memo.addWaitingLines();
    QByteArray text = memo.toPlainText().toUtf8();
    if (!text.isEmpty())
        text += '\n';
    QSaveFile file(path);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    if (!saved)
        throw automation::Error(
            QStringLiteral("Cannot save the log to %1: %2").arg(path, file.errorString()));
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
        if (const QString path = askFile(captureText, true); !path.isEmpty())
            m_capture->startCapture(path);
    } catch (...) {
        Application::handleException(std::current_exception());
    }
}

void LogMenu::saveLogAs()
{
    try {
        if (const QString path = askFile(saveText, false); !path.isEmpty())
            saveLog(*m_memo, path);
    } catch (...) {
        Application::handleException(std::current_exception());
    }
}

QString LogMenu::askFile(const QString &caption, bool appending)
{
    QString title = caption;
    title.chop(1); // the ellipsis
    if (m_question)
        return m_question(m_memo, title, appending);
    return QFileDialog::getSaveFileName(m_memo, title, {}, {}, nullptr,
                                        appending ? QFileDialog::DontConfirmOverwrite
                                                  : QFileDialog::Options());
}

} // namespace toolkit
