// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace serial {

// The payload of a capture's tx and rx records: the bytes as a line of UTF-8 text that gives
// them back exactly. A backslash is written "\\"; printable ASCII (0x20 to 0x7E) and
// well-formed UTF-8 of code points from U+00A0 up stay as they are; every other byte (controls,
// DEL, the C1 controls U+0080 to U+009F, each byte of a malformed or cut sequence) is written
// "\xNN" in lowercase hex. A character cut across two records is escaped in both and joins
// again when both are unescaped.
QByteArray escapeCaptured(QByteArrayView bytes);
// The same, added to the end of `text`.
void appendEscaped(QByteArray &text, QByteArrayView bytes);

// The bytes an escaped payload stands for; nothing when it is not one (a backslash followed by
// anything but "\" or "x" and two hex digits, or a control character or DEL left bare).
std::optional<QByteArray> unescapeCaptured(QByteArrayView text);

} // namespace serial
