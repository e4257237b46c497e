// SPDX-License-Identifier: GPL-3.0-or-later
#include "Message.h"

#include "automation/Error.h"

#include <QList>

#include <algorithm>
#include <array>

namespace exchange {

namespace {

// A byte 10xxxxxx continues the UTF-8 character begun before it.
bool continuesCharacter(char c)
{
    // The mask keeps the top two bits: of the bytes C3 A9 (é), C3 gives C0 and begins the
    // character, A9 gives 80 and continues it.
    return (static_cast<uchar>(c) & 0xC0) == 0x80;
}

// The trimmed message as bytes, and where in them a character begins: a message may be cut
// there without breaking one. An escape's byte is a character of its own.
struct MessageBytes {
    QByteArray bytes;
    // One flag for each byte; both append methods grow the two together, since blockMessage looks
    // up a flag by byte position.
    QList<bool> startsCharacter;

    void appendTyped(QByteArrayView typed)
    {
        for (const char c : typed) {
            bytes += c;
            startsCharacter += !continuesCharacter(c);
        }
    }
    void appendEscaped(char byte)
    {
        bytes += byte;
        // True even for \x80 to \xBF, which look like continuation bytes: a block may be cut
        // before them.
        startsCharacter += true;
    }
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No digit has this value, so readMessage can test for a negative number.
    return -1;
}

// The characters of `bytes` from `from` on, at most `count` of them, as text for a message.
QString charactersFrom(QByteArrayView bytes, qsizetype from, qsizetype count)
{
    qsizetype end = from;
    // Each turn takes one byte and the continuation bytes after it, so `count` counts characters:
    // two of them from 5C C3 A9 are all three bytes.
    for (qsizetype taken = 0; end < bytes.size() && taken < count; ++taken) {
        ++end;
        while (end < bytes.size() && continuesCharacter(bytes[end]))
            ++end;
    }
    QString shown;
    for (const QChar c : QString::fromUtf8(bytes.sliced(from, end - from))) {
        // Control characters are spelled out to stay visible in the error text; a tab shows as
        // \x09.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

[[noreturn]] void badEscape(QByteArrayView message, qsizetype at, qsizetype length)
{
    // Counts characters, not bytes, from 1, in the trimmed message: in é\q the backslash is at
    // byte 2 but is character 2, as one character begins before it.
    const qsizetype position = std::count_if(message.begin(), message.begin() + at,
                                             [](char c) { return !continuesCharacter(c); }) +
                               1;
    QString what;
    if (at + 1 == message.size())
        what = QStringLiteral("The backslash that ends the message");
    else
        what = QStringLiteral("\"%1\" at character %2 of the message")
                   .arg(charactersFrom(message, at, length))
                   .arg(position);
    throw automation::Error(QStringLiteral("%1 is not an escape, so nothing was sent: a "
                                           "backslash begins \\r, \\n, \\t, \\0, \\\\ or \\x "
                                           "and two hex digits (\\x0D)")
                                .arg(what));
}

// The trimmed message with its escapes read where the rules ask for it.
MessageBytes readMessage(const QString &typed, const MessageRules &rules)
{
    // Trimming comes before the escapes are read, so a blank written as an escape, such as a final
    // \r or \x20, is kept. Searching the UTF-8 bytes for a backslash is sound, as no byte of a
    // multi-byte character equals it.
    const QByteArray trimmed = trimmedMessage(typed).toUtf8();
    MessageBytes message;
    if (!rules.escapes) {
        message.appendTyped(trimmed);
        return message;
    }
    static constexpr std::array<std::pair<char, char>, 5> simple{
        {{'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'0', '\0'}, {'\\', '\\'}}};
    qsizetype i = 0;
    while (i < trimmed.size()) {
        const qsizetype backslash = trimmed.indexOf('\\', i);
        if (backslash < 0) {
            message.appendTyped(QByteArrayView(trimmed).sliced(i));
            break;
        }
        message.appendTyped(QByteArrayView(trimmed).sliced(i, backslash - i));
        if (backslash + 1 == trimmed.size())
            badEscape(trimmed, backslash, 1);
        const char kind = trimmed[backslash + 1];
        const auto known = std::find_if(simple.begin(), simple.end(),
                                        [kind](const auto &entry) { return entry.first == kind; });
        if (known != simple.end()) {
            message.appendEscaped(known->second);
            i = backslash + 2;
            continue;
        }
        if (kind != 'x')
            badEscape(trimmed, backslash, 2);
        // A digit beyond the end counts as a wrong one, so \x4 at the end of the message is
        // refused like \x4g.
        const int high = backslash + 2 < trimmed.size() ? hexValue(trimmed[backslash + 2]) : -1;
        const int low = backslash + 3 < trimmed.size() ? hexValue(trimmed[backslash + 3]) : -1;
        if (high < 0 || low < 0)
            badEscape(trimmed, backslash, 4);
        message.appendEscaped(static_cast<char>(high * 16 + low));
        // Exactly two digits are taken: \x0D1 is the byte 0D, then the character 1.
        i = backslash + 4;
    }
    return message;
}

} // namespace

QString trimmedMessage(const QString &typed)
{
    const auto blank = [](QChar c) { return c.unicode() <= 0x20; };
    const auto first = std::find_if_not(typed.begin(), typed.end(), blank);
    // base() turns the reverse position into the one just past the last character kept. When all
    // is blank, `first` is the end and `last` the beginning, which gives the empty string.
    const auto last = std::find_if_not(typed.rbegin(), typed.rend(), blank).base();
    return first < last ? QString(first, last - first) : QString();
}

TextMessage textMessage(const QString &typed, const MessageRules &rules)
{
    // The line end is added after trimming and escapes, so neither touches it; an empty message
    // still yields the line end.
    TextMessage message{readMessage(typed, rules).bytes + lineEndBytes(rules.lineEnd)};
    // Only escapes can make this false: \xFF does, while \xC3\xA9 together form a valid é.
    message.isText = message.bytes.isValidUtf8();
    return message;
}

QByteArray blockMessage(const QString &typed, const MessageRules &rules)
{
    const MessageBytes message = readMessage(typed, rules);
    // If a two-byte character starts on the block's last byte, the flag at blockSize is false, so
    // the length drops by one and that byte becomes a space. A message that fits skips the loop,
    // which would otherwise read past the flags.
    qsizetype length = std::min(message.bytes.size(), blockSize);
    // A character that does not fit whole stays out: the block never ends in a broken one.
    while (length < message.bytes.size() && length > 0 && !message.startsCharacter[length])
        --length;
    // Filled with spaces first, so a short or empty message still gives blockSize bytes. The
    // rules' line end is not used here.
    QByteArray block(blockSize, ' ');
    std::copy_n(message.bytes.constData(), length, block.data());
    return block;
}

QByteArray lineEndBytes(LineEnd end)
{
    switch (end) {
    case LineEnd::Cr:
        return QByteArrayLiteral("\r");
    case LineEnd::Lf:
        return QByteArrayLiteral("\n");
    case LineEnd::CrLf:
        return QByteArrayLiteral("\r\n");
    case LineEnd::None:
        break;
    }
    // Empty for None, so textMessage can append the result without a test.
    return {};
}

QString lineEndName(LineEnd end)
{
    switch (end) {
    case LineEnd::Cr:
        return QStringLiteral("cr");
    case LineEnd::Lf:
        return QStringLiteral("lf");
    case LineEnd::CrLf:
        return QStringLiteral("crlf");
    case LineEnd::None:
        break;
    }
    return QStringLiteral("none");
}

std::optional<LineEnd> lineEndNamed(QStringView name)
{
    // Compares with lineEndName's own spellings, so the two functions agree; the match is
    // case-sensitive. A new LineEnd must join this list to be found by name.
    for (const LineEnd end : {LineEnd::None, LineEnd::Cr, LineEnd::Lf, LineEnd::CrLf}) {
        if (name == lineEndName(end))
            return end;
    }
    return std::nullopt;
}

} // namespace exchange
