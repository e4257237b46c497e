// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace toolkit {

// Lets the text caret rest, as GTK desktops do: after a while without keyboard or mouse input
// the caret stops blinking and stays shown, and the next input makes it blink again. A resting
// caret needs no timer, so an idle program is not woken at all, whichever control has the
// focus. Watches the input of the whole application; the blink time itself is the platform's.
class CaretRest : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{10'000};

    explicit CaretRest(std::chrono::milliseconds timeout = defaultTimeout,
                       QObject *parent = nullptr);
    ~CaretRest() override; // the caret blinks again

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rest();
    void wake();

    QTimer m_idle;
    int m_flashTime = 0; // the platform's blink time, given back on waking
    bool m_resting = false;
};

} // namespace toolkit
