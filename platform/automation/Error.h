#pragma once

#include <QString>

#include <stdexcept>

namespace automation {

// Every failure a control or the automation layer reports: a plain text saying what failed
// and why. The text is kept as a QString so that device paths and system messages survive
// unchanged; what() gives the same text in UTF-8.
class Error : public std::runtime_error {
public:
    explicit Error(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString &text() const noexcept { return m_text; }

private:
    QString m_text;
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
