// SPDX-License-Identifier: GPL-3.0-or-later
#include "Variant.h"

#include "Error.h"

#include <limits>

namespace automation {

namespace {

// Builds, converts and adds values that hold nothing, a 16-bit integer, a boolean, a text or a
// byte array. Each reader looks at the stored type first and either converts or throws a
// TypeMismatchError naming both types. Addition tests the operand types in a fixed order: byte
// arrays are refused, then text joins, then an empty side yields the other, and what remains is
// added as numbers.
TypeMismatchError mismatch(const Variant &from, const char *to)
{
    return TypeMismatchError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                 .arg(from.typeName(), QLatin1StringView(to)));
}

bool isNumeric(Variant::Type type)
{
    return type == Variant::Type::Int16 || type == Variant::Type::Bool;
}

} // namespace

Variant Variant::fromInt16(qint16 value)
{
    Variant v;
    v.m_value = value;
    return v;
}

Variant Variant::fromBool(bool value)
{
    return fromRawBool(value ? True : False);
}

Variant Variant::fromRawBool(qint16 raw)
{
    Variant v;
    // The wrapper keeps a boolean distinct from a plain qint16 in m_value, while all 16 bits stay
    // as given.
    v.m_value = BoolBits{raw};
    return v;
}

QString Variant::typeName() const
{
    switch (type()) {
    case Type::Empty:
        return QStringLiteral("Empty");
    case Type::Int16:
        return QStringLiteral("SmallInt");
    case Type::Bool:
        return QStringLiteral("Boolean");
    case Type::Text:
        return QStringLiteral("String");
    case Type::ByteArray:
        return QStringLiteral("Array Byte");
    }
    return {};
}

qint16 Variant::toInt16() const
{
    switch (type()) {
    case Type::Int16:
        return std::get<qint16>(m_value);
    case Type::Bool:
        // Gives the stored bits, not 0 or 1: a raw value of 5 reads as 5.
        return std::get<BoolBits>(m_value).raw;
    case Type::Text: {
        bool ok = false;
        // Parsed as int so that the range can be checked before narrowing: " 42 " gives 42, while
        // "40000" parses but exceeds 32767 and ends in the mismatch below.
        const int value = std::get<QString>(m_value).trimmed().toInt(&ok);
        if (ok && value >= std::numeric_limits<qint16>::min() &&
            value <= std::numeric_limits<qint16>::max())
            return static_cast<qint16>(value);
        break;
    }
    case Type::Empty:
    case Type::ByteArray:
        break;
    }
    throw mismatch(*this, "SmallInt");
}

bool Variant::toBool() const
{
    // Text is refused here even when toInt16() could read it, so "1" throws.
    if (!isNumeric(type()))
        throw mismatch(*this, "Boolean");
    return toInt16() != 0;
}

qint16 Variant::rawBool() const
{
    if (type() != Type::Bool)
        throw mismatch(*this, "Boolean");
    return std::get<BoolBits>(m_value).raw;
}

QString Variant::toText() const
{
    switch (type()) {
    case Type::Empty:
        return {};
    case Type::Int16:
        return QString::number(std::get<qint16>(m_value));
    case Type::Bool:
        return std::get<BoolBits>(m_value).raw != 0 ? QStringLiteral("True")
                                                    : QStringLiteral("False");
    case Type::Text:
        return std::get<QString>(m_value);
    case Type::ByteArray:
        break;
    }
    throw mismatch(*this, "String");
}

const SafeArray &Variant::toByteArray() const
{
    if (type() != Type::ByteArray)
        throw mismatch(*this, "Array Byte");
    return std::get<SafeArray>(m_value);
}

Variant operator+(const Variant &left, const Variant &right)
{
    using Type = Variant::Type;
    // Has to come before the text case, so that a text and a byte array fail with the message
    // about adding and not one about conversion.
    if (left.type() == Type::ByteArray || right.type() == Type::ByteArray)
        throw TypeMismatchError(
            QStringLiteral("Invalid variant operation: cannot add (%1) and (%2)")
                .arg(left.typeName(), right.typeName()));
    // One text side is enough to join: the integer 5 and the text "7" give "57", and an empty side
    // adds nothing.
    if (left.type() == Type::Text || right.type() == Type::Text) {
        // Text and text, as received data is joined to a marker, in one allocation.
        const QString *leftText = left.textIf();
        const QString *rightText = right.textIf();
        if (leftText && rightText) {
            QString joined;
            joined.reserve(leftText->size() + rightText->size());
            joined.append(*leftText).append(*rightText);
            return Variant(std::move(joined));
        }
        return Variant(left.toText() + right.toText());
    }
    // The other side is returned with its type kept, so empty plus a boolean stays a boolean; two
    // empties give empty.
    if (left.isEmpty())
        return right;
    if (right.isEmpty())
        return left;
    // Summed as int, where two 16-bit values cannot overflow: 32767 + 1 gives 32768, which the
    // check rejects. Booleans count with their raw bits, and the result is an Int16.
    const int sum = int(left.toInt16()) + int(right.toInt16());
    if (sum < std::numeric_limits<qint16>::min() || sum > std::numeric_limits<qint16>::max())
        throw TypeMismatchError(
            QStringLiteral("Overflow adding %1 and %2").arg(left.toInt16()).arg(right.toInt16()));
    return Variant::fromInt16(static_cast<qint16>(sum));
}

} // namespace automation
