// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>

namespace serial {

// The leading part of received bytes that can be handed to the program as text.
struct Utf8Prefix {
    QString text;
    qsizetype bytes = 0; // how many bytes the text was decoded from
};

// Decodes the longest leading part of `bytes` that holds at most `maxChars` characters
// (0: no limit) and does not end inside a character. Bytes that can still become a
// character when more arrive are left out; bytes that can never become one each give one
// U+FFFD, as QStringDecoder gives them, and count as one character. A well-formed sequence
// counts as one character even when it needs two UTF-16 units.
Utf8Prefix takeUtf8Prefix(QByteArrayView bytes, qsizetype maxChars = 0);

} // namespace serial
