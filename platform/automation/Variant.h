// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SafeArray.h"

#include <QString>

#include <variant>

namespace automation {

// The values that cross the dispatch interface: nothing, a 16-bit signed integer, a 16-bit
// boolean (true is written as -1, any non-zero value reads as true), wide text, or a
// one-dimensional byte array.
class Variant {
public:
    enum class Type { Empty, Int16, Bool, Text, ByteArray };

    static constexpr qint16 True = -1;
    static constexpr qint16 False = 0;

    Variant() = default;
    explicit Variant(const QString &text) : m_value(text) {}
    explicit Variant(QString &&text) : m_value(std::move(text)) {}
    explicit Variant(const SafeArray &array) : m_value(array) {}
    explicit Variant(SafeArray &&array) : m_value(std::move(array)) {}

    static Variant fromInt16(qint16 value);
    static Variant fromBool(bool value);
    // A boolean as it was stored, for values other than -1 and 0.
    static Variant fromRawBool(qint16 raw);

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isEmpty() const { return type() == Type::Empty; }
    QString typeName() const;

    // Conversions throw TypeMismatchError when the value cannot be read as asked.
    qint16 toInt16() const; // integer, boolean (-1/0 or raw), text holding a number in range
    bool toBool() const;    // boolean or integer: non-zero is true
    qint16 rawBool() const; // the stored 16 bits of a boolean
    QString toText() const; // empty gives "", integers in decimal, booleans "True"/"False"
    // The text itself, without a copy; nullptr unless the value is text.
    const QString *textIf() const { return std::get_if<QString>(&m_value); }
    const SafeArray &toByteArray() const;

    bool operator==(const Variant &other) const = default;

private:
    struct BoolBits {
        qint16 raw = False;
        bool operator==(const BoolBits &) const = default;
    };
    // Alternatives in the order of Type.
    std::variant<std::monostate, qint16, BoolBits, QString, SafeArray> m_value;
};

// Variant addition: when either side is text the result is the two joined as text (the other
// side converted to text); two numbers add as 16-bit integers, failing on overflow; empty
// plus a value gives that value. Anything else is a TypeMismatchError.
Variant operator+(const Variant &left, const Variant &right);

} // namespace automation
