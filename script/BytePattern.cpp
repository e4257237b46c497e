// SPDX-License-Identifier: GPL-3.0-or-later
#include "BytePattern.h"

#include <algorithm>

namespace script {

// Matches a regular expression against raw bytes by turning both the pattern's UTF-8 form and the
// input into Latin-1 strings, one character per byte. Offsets in a match are therefore byte
// offsets already; only error() has to convert back to the user's characters.
BytePattern::BytePattern(const QString &source)
    : m_source(source), m_expression(QString::fromLatin1(source.toUtf8()))
{
}

QString BytePattern::error() const
{
    if (isValid())
        return {};
    // The expression's offset counts the pattern's UTF-8 bytes; the user counts characters.
    const QByteArray bytes = m_source.toUtf8();
    // Clamped so that the iterator below stays within the bytes.
    const qsizetype offset =
        std::clamp<qsizetype>(m_expression.patternErrorOffset(), 0, bytes.size());
    // Bytes of the form 10xxxxxx continue a character and are not counted: offset 3 in "é(a"
    // covers two characters, so character 3 is reported.
    const qsizetype character =
        std::count_if(bytes.begin(), bytes.begin() + offset,
                      [](char c) { return (static_cast<uchar>(c) & 0xC0) != 0x80; }) +
        1;
    return QStringLiteral("%1 at character %2 of the pattern")
        .arg(m_expression.errorString())
        .arg(character);
}

std::optional<BytePattern::Span> BytePattern::match(QByteArrayView bytes) const
{
    const QRegularExpressionMatch found = m_expression.match(QString::fromLatin1(bytes));
    if (!found.hasMatch())
        return std::nullopt;
    return Span{found.capturedStart(), found.capturedEnd()};
}

} // namespace script
