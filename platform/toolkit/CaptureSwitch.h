// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace toolkit {

// A capture of the program's session to a file, as a menu turns it on and off without knowing
// what is captured.
class CaptureSwitch {
public:
    virtual ~CaptureSwitch() = default;
    virtual bool capturing() const = 0;
    // Throws an error naming the file and the reason when it cannot be captured to.
    virtual void startCapture(const QString &path) = 0;
    virtual void stopCapture() = 0;
};

} // namespace toolkit
