// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

#include <chrono>

// Outside text as the script mode prints it, so that nothing a script, a device or a file name
// holds can move the terminal's cursor or forge a line of the report.
namespace script {

// Bytes from the line, in quotes, as a capture escapes them: "ok\x0d\x0a".
QString shownBytes(QByteArrayView bytes);

// Text of the script (a pattern, a word): control characters, DEL and the C1 controls written
// \xNN; a backslash stays as it is, since the script's own escapes mean what they say.
QString shownText(const QString &text);

// A message from the control or the system, whose outside names come escaped already: each of
// its lines with what control characters are left written \xNN, the line breaks kept.
QString shownMessage(const QString &text);

// "1 byte", "5 bytes".
QString byteCount(qint64 count);

// A script's duration as it is written back: "2 s", "250 ms".
QString shownDuration(std::chrono::milliseconds duration);

} // namespace script
