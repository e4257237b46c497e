// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

namespace automation {

namespace detail {

// The address this was called from, inside the calling function. Kept out of line so that
// the address is the caller's own and not that of a function the call was inlined into.
[[gnu::noinline]] inline const void *callSite() noexcept
{
    return __builtin_return_address(0);
}

} // namespace detail

// Every failure a control or the automation layer reports: a plain text saying what failed
// and why. The text is kept as a QString so that device paths and system messages survive
// unchanged; what() gives the same text in UTF-8.
class Error : public std::runtime_error {
public:
    // raisedAt defaults to the code that constructs the error, for the last-chance report.
    explicit Error(const QString &text, const void *raisedAt = detail::callSite())
        : std::runtime_error(text.toStdString()), m_text(text), m_raisedAt(raisedAt)
    {
    }
    const QString &text() const noexcept { return m_text; }
    const void *raisedAt() const noexcept { return m_raisedAt; }

private:
    QString m_text;
    const void *m_raisedAt = nullptr;
};

// Raised when a class id has no factory in the registry.
class ClassNotRegisteredError : public Error {
public:
    using Error::Error;
};

// Raised when a variant cannot be read as the type asked for, or two variants cannot be added.
class TypeMismatchError : public Error {
public:
    using Error::Error;
};

} // namespace automation
