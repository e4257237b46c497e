// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Variant.h"

#include <QByteArrayView>

#include <functional>

namespace automation {

using DispId = qint32;

// A control reached through its dispatch interface: properties are read and written one at a
// time by dispatch id, and the control reports events by dispatch id to one sink.
// Failures are thrown as automation::Error.
class Control {
public:
    using EventSink = std::function<void(DispId event)>;

    Control() = default;
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;
    virtual ~Control() = default;

    virtual Variant get(DispId property) = 0;
    virtual void put(DispId property, const Variant &value) = 0;

    // Brings the control up, once, before its first use: from its saved-state block, or fresh
    // when there is none. A block the control cannot read must not break it.
    virtual void load(QByteArrayView savedState) = 0;
    virtual void initNew() = 0;

    // The one event sink; a later call replaces it, an empty function disconnects it.
    // Events are raised from the event loop, never from inside get() or put().
    virtual void advise(EventSink sink) = 0;

    // A control with nothing to draw asks its host to stay hidden at run time.
    virtual bool invisibleAtRuntime() const { return false; }
};

} // namespace automation
