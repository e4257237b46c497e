// SPDX-License-Identifier: GPL-3.0-or-later
#include "OleControl.h"

#include "Application.h"
#include "automation/ClassRegistry.h"
#include "automation/Error.h"

#include <QPainter>
#include <QPointer>

#include <optional>

namespace toolkit {

namespace {

// The saved-state block as the .ui holds it: hex digits, blanks and line breaks allowed.
std::optional<QByteArray> decodeHex(const QString &text)
{
    const auto isHexDigit = [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    QByteArray hex;
    hex.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        // QByteArray::fromHex() skips characters that are not hex digits, so a damaged block has
        // to be refused here.
        if (!isHexDigit(c.unicode()))
            return std::nullopt;
        hex.append(char(c.unicode()));
    }
    // Two digits make a byte: "4F 0" leaves three digits and is refused, while blanks alone give
    // an empty block, not a failure.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    return QByteArray::fromHex(hex);
}

} // namespace

OleControl::OleControl(const QUuid &classId, QWidget *parent)
    : QWidget(parent), m_control(automation::ClassRegistry::instance().create(classId))
{
    // Hidden explicitly, so that showing the form does not show it.
    if (m_control->invisibleAtRuntime())
        hide();
}

OleControl::~OleControl()
{
    // No event may reach this half-destroyed host while the control shuts down.
    m_control->advise({});
    m_control.reset();
}

// Brings the control up on first use, even if the host was never shown; a failure to do so reaches
// the caller as an exception.
automation::Control &OleControl::control()
{
    if (!m_broughtUp)
        bringUp();
    return *m_control;
}

void OleControl::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_broughtUp)
        return;
    try {
        bringUp();
    } catch (...) {
        // Exceptions must not pass through Qt's event dispatch. The flag is still unset, so the
        // next show or control() call tries again.
        Application::handleException(std::current_exception());
    }
}

void OleControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The one-pixel outline reaches one pixel beyond the rectangle's size: at width 100 its right
    // edge falls on x = 99, still inside.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawText(rect(), Qt::AlignCenter, QString::fromLatin1(metaObject()->className()));
}

void OleControl::bringUp()
{
    // A property that was never set reads as an empty string, which leads to initNew().
    const QString savedState = property("OleData").toString();
    if (savedState.isEmpty()) {
        m_control->initNew();
    } else {
        const std::optional<QByteArray> block = decodeHex(savedState);
        if (!block)
            throw automation::Error(
                QStringLiteral("%1: its saved state (OleData) is not a block of hex digits")
                    .arg(objectName().isEmpty() ? QString::fromLatin1(metaObject()->className())
                                                : objectName()));
        m_control->load(*block);
    }

    QPointer<OleControl> host(this);
    m_control->advise([host](automation::DispId event) {
        if (host)
            host->onControlEvent(event);
    });
    // Set last, so that a throw above leaves the control counted as not brought up.
    m_broughtUp = true;
}

} // namespace toolkit
