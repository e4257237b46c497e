// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Control.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <memory>

namespace automation {

// Creates controls by class id. The program registers its built-in controls at start-up;
// tests register recording controls under the same ids.
class ClassRegistry {
public:
    using Factory = std::function<std::unique_ptr<Control>()>;

    static ClassRegistry &instance();

    // Registering an id again replaces its factory.
    void registerClass(const QUuid &classId, Factory factory);
    void unregisterClass(const QUuid &classId);
    bool isRegistered(const QUuid &classId) const;

    // Throws ClassNotRegisteredError for an unknown id.
    std::unique_ptr<Control> create(const QUuid &classId) const;

private:
    QHash<QUuid, Factory> m_factories;
};

} // namespace automation
