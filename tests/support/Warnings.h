// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>

// What the code under test says on stderr while this lives, kept for the test to read, and
// passed on as before.
class Warnings {
public:
    Warnings()
    {
        s_texts.clear();
        m_previous = qInstallMessageHandler(&Warnings::handle);
    }
    ~Warnings() { qInstallMessageHandler(m_previous); }
    Warnings(const Warnings &) = delete;
    Warnings &operator=(const Warnings &) = delete;

    // How many said something with `part` in it.
    static qsizetype count(const QString &part)
    {
        return std::count_if(s_texts.cbegin(), s_texts.cend(),
                             [&](const QString &text) { return text.contains(part); });
    }
    static const QStringList &texts() { return s_texts; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        s_texts.append(text);
        m_previous(type, context, text);
    }

    static inline QStringList s_texts;
    static inline QtMessageHandler m_previous = nullptr;
};
