// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorBox.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

namespace toolkit {

namespace {

// At most this wide on a large screen, as message boxes usually are.
constexpr int widestBox = 560;

} // namespace

int ErrorBox::widthLimit(int screenWidth)
{
    // Half the screen up to the fixed limit: 800 pixels give 400, while 1920 give 560 rather than
    // 960.
    return qMin(screenWidth / 2, widestBox);
}

ErrorBox::ErrorBox(const QString &caption, const QString &text, QWidget *parent)
    : QDialog(parent), m_text(text)
{
    setWindowTitle(caption);

    auto *icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()
                        ->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this)
                        .pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    // A read-only text view rather than a label: a label breaks lines only between words.
    m_view = new QTextEdit(this);
    m_view->setReadOnly(true);
    m_view->setFrameShape(QFrame::NoFrame);
    // Without focus the view cannot take Ctrl+C for its own selection, so the key can reach
    // keyPressEvent() below, which copies the whole text.
    m_view->setFocusPolicy(Qt::NoFocus);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setLineWrapMode(QTextEdit::WidgetWidth);
    m_view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->document()->setDocumentMargin(0);
    m_view->setPlainText(text);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *layout = new QGridLayout(this);
    layout->addWidget(icon, 0, 0);
    layout->addWidget(m_view, 0, 1);
    layout->addWidget(buttons, 1, 0, 1, 2);
    // The box follows its layout's size hint and cannot be resized by hand, so the fixed size
    // given to the view below decides how large the box gets.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The text column takes what the box's width leaves beside the icon.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QMargins margins = layout->contentsMargins();
    // A layout may report a negative spacing when it has no single value to give; counting that as
    // 0 keeps it from widening the text column.
    const int beside =
        margins.left() + margins.right() + iconSize + qMax(0, layout->horizontalSpacing());
    // With margins of 11 on both sides, an icon of 48 and a spacing of 6, a limit of 560 leaves
    // 484 for the text. The icon's size is the floor, so that a tiny screen cannot make the width
    // negative.
    const int widest = qMax(widthLimit(available.width()) - beside, iconSize);

    // Measured apart: the view manages its own document's width.
    QTextDocument measure;
    // Font, margin and wrap mode must match the view's, or the height measured here would not fit
    // what the view lays out.
    measure.setDefaultFont(m_view->font());
    measure.setDocumentMargin(0);
    measure.setDefaultTextOption(m_view->document()->defaultTextOption());
    measure.setPlainText(text);
    // Taken before a text width is set, this is the width of the longest line unwrapped. It is
    // rounded up because losing a fraction of a pixel could wrap that line.
    const int natural = int(std::ceil(measure.idealWidth()));
    int width = qMin(natural, widest);
    measure.setTextWidth(width);
    const int tallest = available.height() / 2;
    if (measure.size().height() <= tallest) {
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_view->setFixedSize(width, int(std::ceil(measure.size().height())));
    } else {
        // The scroll bar takes its width from the text's.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view);
        // With 484 available and a bar of 16, the text gets at most 468, so text and bar together
        // stay within the limit. The height needs no second measuring, as it is fixed at half the
        // available screen.
        width = qMin(natural, qMax(widest - bar, iconSize));
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_view->setFixedSize(width + bar, tallest);
    }
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
}

void ErrorBox::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(m_text);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace toolkit
