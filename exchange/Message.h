// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringView>

#include <optional>

// How a message as the user types it becomes the bytes that go on the line. Blanks and control
// characters at either end are trimmed; then, where the user asked for them, escapes are read
// and a text send gets its line end. With nothing asked for, the bytes are the trimmed text's.
namespace exchange {

// What follows a text send's message on the line.
enum class LineEnd { None, Cr, Lf, CrLf };

// What the user turned on beyond the plain message.
struct MessageRules {
    LineEnd lineEnd = LineEnd::None;
    // \r \n \t \0 \\ and \xHH in the message stand for those bytes.
    bool escapes = false;
};

// The most characters a message holds as typed, escapes written out.
inline constexpr qsizetype typedLimit = 20;
// A block send is always this many bytes.
inline constexpr qsizetype blockSize = 20;

// The bytes of a text send, and whether they are UTF-8 text: then they go to the control as a
// text; bytes that are not (an escape made them so) go as a byte array, since a text cannot
// hold them.
struct TextMessage {
    QByteArray bytes;
    bool isText = true;
};

// `typed` without its leading and trailing characters up to U+0020 (blanks and control
// characters); such characters inside it stay.
QString trimmedMessage(const QString &typed);

// What a text send puts on the line for `typed`: the trimmed message, its escapes read, then the
// line end. Throws automation::Error when escapes are read and a backslash begins none.
TextMessage textMessage(const QString &typed, const MessageRules &rules);

// What a block send puts on the line for `typed`: blockSize bytes, the trimmed message with its
// escapes read, as much of it as fits without cutting a character, then blanks. The line end is
// not added. Throws as textMessage() does.
QByteArray blockMessage(const QString &typed, const MessageRules &rules);

// The line end's bytes.
QByteArray lineEndBytes(LineEnd end);
// The line end's name on the command line ("none", "cr", "lf", "crlf"), and back.
QString lineEndName(LineEnd end);
std::optional<LineEnd> lineEndNamed(QStringView name);

} // namespace exchange

// For QVariant, and the data tables of tests.
Q_DECLARE_METATYPE(exchange::LineEnd)
