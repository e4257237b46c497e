// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace automation {

// A one-dimensional array of unsigned bytes with bounds 0..upperBound() and a lock count.
// Its storage may only be written while it is locked; SafeArrayLock keeps lock and unlock
// paired even when the code in between throws.
class SafeArray {
public:
    // Bounds 0..lastIndex, every element 0. lastIndex -1 gives an empty array.
    explicit SafeArray(qsizetype lastIndex);
    static SafeArray fromBytes(QByteArrayView bytes);

    // A copy holds the same bytes and starts unlocked.
    SafeArray(const SafeArray &other);
    SafeArray &operator=(const SafeArray &other);
    SafeArray(SafeArray &&other) noexcept;
    SafeArray &operator=(SafeArray &&other) noexcept;
    ~SafeArray() = default;

    static constexpr qsizetype lowerBound() { return 0; }
    qsizetype upperBound() const { return m_bytes.size() - 1; }
    qsizetype size() const { return m_bytes.size(); }

    void lock();
    void unlock(); // throws when the array is not locked
    int lockCount() const { return m_lockCount; }

    // Writable storage; throws unless the array is locked.
    uchar *data();
    const QByteArray &bytes() const { return m_bytes; }

    bool operator==(const SafeArray &other) const { return m_bytes == other.m_bytes; }

private:
    QByteArray m_bytes;
    int m_lockCount = 0;
};

class SafeArrayLock {
public:
    explicit SafeArrayLock(SafeArray &array) : m_array(array) { m_array.lock(); }
    ~SafeArrayLock() { m_array.unlock(); }
    SafeArrayLock(const SafeArrayLock &) = delete;
    SafeArrayLock &operator=(const SafeArrayLock &) = delete;

    uchar *data() { return m_array.data(); }

private:
    SafeArray &m_array;
};

} // namespace automation
