// SPDX-License-Identifier: GPL-3.0-or-later
#include "ClassRegistry.h"

#include "Error.h"

namespace automation {

// Keeps one table from class id to factory for the whole program. create() looks the id up and
// runs the factory it finds, so a class has to be registered before a control of it is asked for.
ClassRegistry &ClassRegistry::instance()
{
    // Built on the first call, so it exists however early a caller registers.
    static ClassRegistry registry;
    return registry;
}

void ClassRegistry::registerClass(const QUuid &classId, Factory factory)
{
    m_factories.insert(classId, std::move(factory));
}

void ClassRegistry::unregisterClass(const QUuid &classId)
{
    m_factories.remove(classId);
}

bool ClassRegistry::isRegistered(const QUuid &classId) const
{
    return m_factories.contains(classId);
}

std::unique_ptr<Control> ClassRegistry::create(const QUuid &classId) const
{
    const auto it = m_factories.constFind(classId);
    if (it == m_factories.constEnd())
        throw ClassNotRegisteredError(QStringLiteral("Class not registered: %1")
                                          .arg(classId.toString(QUuid::WithBraces).toUpper()));
    auto control = (*it)();
    // A null from the factory becomes an Error, so callers never receive an empty pointer.
    if (!control)
        throw Error(QStringLiteral("Class %1 could not create a control")
                        .arg(classId.toString(QUuid::WithBraces).toUpper()));
    return control;
}

} // namespace automation
