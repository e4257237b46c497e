// SPDX-License-Identifier: GPL-3.0-or-later
#include "SafeArray.h"

#include "Error.h"

namespace automation {

// Keeps the bytes in a QByteArray beside a count of locks. Callers lock, write through data() and
// unlock; the count belongs to one object and is not carried over by copying or moving. A last
// index of 19 gives 20 zero bytes.
SafeArray::SafeArray(qsizetype lastIndex)
{
    if (lastIndex < -1)
        throw Error(
            QStringLiteral("Cannot create a byte array with upper bound %1").arg(lastIndex));
    m_bytes = QByteArray(lastIndex + 1, '\0');
}

SafeArray SafeArray::fromBytes(QByteArrayView bytes)
{
    // An empty view gives -1, the lowest index the constructor accepts.
    SafeArray array(bytes.size() - 1);
    array.m_bytes = bytes.toByteArray();
    return array;
}

SafeArray::SafeArray(const SafeArray &other) : m_bytes(other.m_bytes) {}

SafeArray &SafeArray::operator=(const SafeArray &other)
{
    // Replacing the bytes could leave a pointer obtained from data() dangling.
    if (m_lockCount > 0)
        throw Error(QStringLiteral("Cannot assign to a locked byte array"));
    m_bytes = other.m_bytes;
    return *this;
}

SafeArray::SafeArray(SafeArray &&other) noexcept : m_bytes(std::move(other.m_bytes)) {}

SafeArray &SafeArray::operator=(SafeArray &&other) noexcept
{
    m_bytes = std::move(other.m_bytes);
    return *this;
}

void SafeArray::lock()
{
    ++m_lockCount;
}

void SafeArray::unlock()
{
    if (m_lockCount == 0)
        throw Error(QStringLiteral("Cannot unlock a byte array that is not locked"));
    --m_lockCount;
}

uchar *SafeArray::data()
{
    if (m_lockCount == 0)
        throw Error(QStringLiteral("A byte array's storage is reachable only while it is locked"));
    // The non-const data() detaches first, so writes do not reach copies made earlier that still
    // share the storage.
    return reinterpret_cast<uchar *>(m_bytes.data());
}

} // namespace automation
