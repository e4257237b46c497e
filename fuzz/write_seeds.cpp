// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzers' starting inputs: every case of the telnet parser's table, behind a first
// byte that picks how the fuzzer cuts it (telnet) or the character limit (utf8).
//   write_seeds TELNET_FOLDER UTF8_FOLDER
#include "TelnetCases.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

bool writeSeed(const QString &folder, int index, const QByteArray &bytes)
{
    QFile file(
        QDir(folder).filePath(QStringLiteral("seed-%1").arg(index, 3, 10, QLatin1Char('0'))));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TELNET_FOLDER UTF8_FOLDER\n", argv[0]);
        return 2;
    }
    const QString telnet = QString::fromLocal8Bit(argv[1]);
    const QString utf8 = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(telnet) || !QDir().mkpath(utf8))
        return 1;
    QList<QByteArray> texts;
    for (const TelnetCase &c : telnetCases())
        texts.append(c.bytes);
    // What a line carries as text, whole and cut inside its characters.
    const QByteArray words = QStringLiteral("Grüße: 5 € · 😀 · 日本語 · ok").toUtf8();
    texts.append(words);
    texts.append(words.first(9));
    texts.append(QByteArray("\xEF\xBB\xBFx\xE2\x82"
                            "A\xF0\x9F\x98\xFF\xC0\xAF"));
    int index = 0;
    for (const QByteArray &text : texts) {
        for (const char first : {'\x00', '\x05', '\x2A'}) {
            if (!writeSeed(telnet, index, first + text) || !writeSeed(utf8, index, first + text))
                return 1;
            ++index;
        }
    }
    std::printf("%d seeds each in %s and %s\n", index, argv[1], argv[2]);
    return 0;
}
