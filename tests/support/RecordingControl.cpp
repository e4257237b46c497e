// SPDX-License-Identifier: GPL-3.0-or-later
#include "RecordingControl.h"

#include "serial/CommInterface.h"

namespace {

// The control made last, while it lives; not owned.
RecordingControl *g_last = nullptr;

} // namespace

RecordingControl::RecordingControl()
{
    g_last = this;
}

// Destroying an older control leaves the newer one as last(); destroying the newest gives null,
// not the one before it.
RecordingControl::~RecordingControl()
{
    if (g_last == this)
        g_last = nullptr;
}

// Each run of the factory makes a fresh control, whose constructor makes it last(): that is how a
// test gets at one it did not create itself.
void RecordingControl::install(const QUuid &classId)
{
    automation::ClassRegistry::instance().registerClass(
        classId, [] { return std::make_unique<RecordingControl>(); });
}

void RecordingControl::uninstall(const QUuid &classId)
{
    automation::ClassRegistry::instance().unregisterClass(classId);
}

RecordingControl *RecordingControl::last()
{
    return g_last;
}

// An id without a name is still told apart in the log, as "#7" for 7.
QString RecordingControl::propertyName(automation::DispId id)
{
    if (const char *name = serial::propertyName(id))
        return QString::fromLatin1(name);
    return QStringLiteral("#%1").arg(id);
}

QString RecordingControl::describe(const automation::Variant &value)
{
    using Type = automation::Variant::Type;
    switch (value.type()) {
    case Type::Empty:
        return QStringLiteral("<empty>");
    case Type::Int16:
        return QString::number(value.toInt16());
    // A raw value that is neither True nor False shows as its number, so the log reveals a Bool
    // that was not normalised.
    case Type::Bool:
        return value.rawBool() == automation::Variant::True ? QStringLiteral("true")
               : value.rawBool() == automation::Variant::False
                   ? QStringLiteral("false")
                   : QStringLiteral("bool(%1)").arg(value.rawBool());
    case Type::Text:
        return QLatin1Char('"') + value.toText() + QLatin1Char('"');
    // The bytes 0x01 0xff show as [01 ff].
    case Type::ByteArray:
        return QLatin1Char('[') + QString::fromLatin1(value.toByteArray().bytes().toHex(' ')) +
               QLatin1Char(']');
    }
    return {};
}

// Logs before it refuses, so a refused call is in the log too. A positive count runs down to 0 and
// ends the refusals; a negative one never does.
void RecordingControl::record(const QString &entry)
{
    m_log.append(entry);
    if (m_refusals != 0 && entry.startsWith(m_refusedCall)) {
        if (m_refusals > 0)
            --m_refusals;
        throw automation::Error(m_refusalText);
    }
}

automation::Variant RecordingControl::get(automation::DispId property)
{
    // May throw, and then no value is returned. A property never set gives a default-made Variant.
    record(QStringLiteral("get ") + propertyName(property));
    return m_values.value(property);
}

void RecordingControl::put(automation::DispId property, const automation::Variant &value)
{
    // Comes before the insert, so a refused put leaves the old value in place.
    record(QStringLiteral("put %1=%2").arg(propertyName(property), describe(value)));
    m_values.insert(property, value);
}

void RecordingControl::load(QByteArrayView savedState)
{
    m_broughtUp = true;
    // Copies the bytes, as the view need not outlive the call.
    m_savedState = savedState.toByteArray();
}

void RecordingControl::initNew()
{
    m_broughtUp = true;
}

void RecordingControl::advise(EventSink sink)
{
    m_sink = std::move(sink);
}

// Sets a value as put() does, but leaves no log entry and cannot be refused.
void RecordingControl::preset(automation::DispId property, const automation::Variant &value)
{
    m_values.insert(property, value);
}

// `call` is matched against the start of a log entry: "put " refuses every put, and an empty text
// every recorded call. A new call replaces the earlier refusal, and `times` 0 turns it off.
void RecordingControl::refuse(const QString &call, const QString &text, int times)
{
    m_refusedCall = call;
    m_refusalText = text;
    m_refusals = times;
}

// Without a sink the event is dropped, not kept for a later advise().
void RecordingControl::raise(automation::DispId event)
{
    if (m_sink)
        m_sink(event);
}
