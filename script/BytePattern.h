// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace script {

// A regular expression (Perl's syntax, as QRegularExpression takes it) matched over bytes: each
// byte of what was received is one character, so "." and "\xHH" match a single byte and a byte
// that is not UTF-8 text matches as well as any. A character of the pattern beyond ASCII stands
// for its UTF-8 bytes, one after the other.
class BytePattern {
public:
    BytePattern() = default;
    // The pattern as written; isValid() says whether it is a regular expression.
    explicit BytePattern(const QString &source);

    bool isValid() const { return m_expression.isValid(); }
    // Why the pattern is not a regular expression, and at which of its characters (from 1).
    QString error() const;

    const QString &source() const { return m_source; }

    // Where the first match in `bytes` begins and ends; nothing when there is none.
    struct Span {
        qsizetype start = 0;
        qsizetype end = 0;
    };
    std::optional<Span> match(QByteArrayView bytes) const;

private:
    QString m_source;
    QRegularExpression m_expression;
};

} // namespace script
