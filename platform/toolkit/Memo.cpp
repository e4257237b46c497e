// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memo.h"

#include <QDateTime>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace toolkit {

namespace {

// A line's stamp, held by the first block of the line, so that it goes when the line does.
class StampData final : public QTextBlockUserData {
public:
    explicit StampData(const LineStamp &stamp) : stamp(stamp) {}
    LineStamp stamp;
};

} // namespace

// The plain-text layout asks for a repaint of the whole view when more than one block changes
// or when blocks are dropped, and it takes a block break added at the very end for a change
// to the block it ends, whose layout it then drops. While Memo::appendLine() runs, this layout
// only lays out the new blocks and reports the size of the text; the memo repaints what
// changed itself and knows how many characters the block limit dropped in front.
//
// A block's layout throws its glyphs away once it is laid out, and drawing the block shapes its
// text again, which costs as much as the shaping of the layout. New blocks that are drawn at
// once keep their glyphs instead, as long as they are in view; what is drawn is the same.
class AppendLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    // keepGlyphs: how many of the new blocks, the last ones, keep their glyphs.
    void beginAppend(int keepGlyphs)
    {
        m_appending = true;
        m_keepGlyphs = keepGlyphs;
        m_dropped = 0;
    }
    void endAppend() { m_appending = false; }
    int dropped() const { return m_dropped; } // characters removed at the start

    // The blocks that start before `position` let their glyphs go, and are laid out again, as
    // any other block is, when they are next needed.
    void releaseGlyphsBefore(int position)
    {
        std::erase_if(m_keepingGlyphs, [position](const QTextCursor &in) {
            const QTextBlock block = in.block();
            if (block.position() >= position)
                return false;
            QTextLayout *layout = block.layout();
            if (layout->cacheEnabled()) {
                layout->setCacheEnabled(false);
                layout->setText(layout->text()); // the same text, but nothing laid out
            }
            return true;
        });
    }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override
    {
        if (!m_appending) {
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
            return;
        }
        if (charsRemoved > 0) {
            m_dropped += charsRemoved;
        } else if (charsAdded > 0 && document()->characterAt(from) == QChar::ParagraphSeparator) {
            // The block ended by the break keeps its text, so it keeps its layout. The range
            // runs to the end of the text, so that it takes in the last new block.
            ++from;
        }
        if (charsAdded > 0)
            keepGlyphsOfNewBlocks(from);
        {
            const QSignalBlocker quiet(this);
            QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
        }
        emit documentSizeChanged(documentSize());
    }

private:
    // Longer blocks rarely fit in the view, and their glyphs would cost much memory.
    static constexpr int maxKeptBlockLength = 4096;

    void keepGlyphsOfNewBlocks(int from)
    {
        int left = m_keepGlyphs;
        for (QTextBlock b = document()->lastBlock();
             left > 0 && b.isValid() && b.position() >= from; b = b.previous(), --left) {
            if (b.length() > maxKeptBlockLength)
                continue;
            b.layout()->setCacheEnabled(true);
            QTextCursor in(b);
            in.setKeepPositionOnInsert(true); // in the block when text is added after it
            m_keepingGlyphs.push_back(in);
        }
    }

    bool m_appending = false;
    int m_keepGlyphs = 0;
    int m_dropped = 0;
    std::vector<QTextCursor> m_keepingGlyphs; // in each block that keeps its glyphs
};

Memo::Memo(QWidget *parent) : QPlainTextEdit(parent)
{
    auto *text = new QTextDocument(this);
    m_layout = new AppendLayout(text);
    text->setDocumentLayout(m_layout);
    text->setDefaultFont(font());
    setDocument(text);
}

void Memo::setBatchInterval(std::chrono::milliseconds interval)
{
    m_batchInterval = interval;
    if (!m_batchEnd.isActive())
        return;
    const std::chrono::milliseconds left = batchTimeLeft();
    if (left <= std::chrono::milliseconds::zero())
        addWaitingLines();
    else
        m_batchEnd.start(int(left.count()), Qt::PreciseTimer, this);
}

std::chrono::milliseconds Memo::batchTimeLeft() const
{
    if (!m_sinceInsert.isValid())
        return std::chrono::milliseconds::zero();
    return m_batchInterval - std::chrono::milliseconds(m_sinceInsert.elapsed());
}

void Memo::addWaitingLines()
{
    if (!m_batchEnd.isActive())
        return;
    m_batchEnd.stop();
    insertLines(std::exchange(m_waiting, QString()), std::exchange(m_waitingStamps, {}));
}

void Memo::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_batchEnd.timerId())
        addWaitingLines();
    else
        QPlainTextEdit::timerEvent(event);
}

void Memo::keyPressEvent(QKeyEvent *event)
{
    addWaitingLines(); // typing, select all and copy act on the whole text
    QPlainTextEdit::keyPressEvent(event);
}

void Memo::inputMethodEvent(QInputMethodEvent *event)
{
    addWaitingLines();
    QPlainTextEdit::inputMethodEvent(event);
}

void Memo::dropEvent(QDropEvent *event)
{
    // Before the drop opens its edit, inside which the lines would go in only as part of it.
    addWaitingLines();
    QPlainTextEdit::dropEvent(event);
}

void Memo::insertFromMimeData(const QMimeData *source)
{
    // A caret at the end moves on with the lines, so the text goes in after them.
    addWaitingLines();
    if (m_maxCharacters == 0 || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        dropOverBudget();
        return;
    }
    // The text from the start of the caret's line to the end stays, whatever goes in front of
    // it; what goes in may take the rest of the bound, its newest characters first. A line
    // break read as two characters here goes in as one.
    const QTextCursor caret = textCursor();
    const int start = caret.selectionStart();
    const int end = caret.selectionEnd();
    const qsizetype staying = qsizetype(document()->characterCount()) - 1 - end + start -
                              document()->findBlock(start).position();
    const qsizetype room = qMax<qsizetype>(0, m_maxCharacters - staying);
    QString text = source->text();
    if (text.size() > room) {
        text = text.right(room);
        if (!text.isEmpty() && text.front().isLowSurrogate())
            text.remove(0, 1); // its other half was cut off
    }
    QMimeData bounded;
    bounded.setText(text);
    QPlainTextEdit::insertFromMimeData(&bounded);
    dropOverBudget(); // the oldest lines, as for added lines
    ensureCursorVisible();
}

QMimeData *Memo::createMimeDataFromSelection() const
{
    // The text alone, as QTextDocument::toPlainText() gives it: the memo has no formatting to
    // offer, and the rich copy duplicates every selected line as a document of its own, which
    // holds the window for seconds when the whole of a full log is selected.
    QString text = textCursor().selectedText();
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
        else if (c == QChar::Nbsp)
            c = QLatin1Char(' ');
    }
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}

void Memo::setMaximumCharacterCount(qsizetype count)
{
    m_maxCharacters = qMax<qsizetype>(0, count);
    if (m_maxCharacters > 0) {
        document()->setUndoRedoEnabled(false); // the history would keep what is dropped
        dropOverBudget();
    }
}

void Memo::dropOverBudget()
{
    QTextDocument *log = document();
    const qsizetype excess = qsizetype(log->characterCount()) - 1 - m_maxCharacters;
    if (m_maxCharacters == 0 || excess <= 0)
        return;
    // The first line that starts at or after the excess; the newest line stays in any case.
    QTextBlock firstKept = log->findBlock(int(excess));
    if (firstKept.position() < excess)
        firstKept = firstKept.next();
    if (!firstKept.isValid())
        firstKept = log->lastBlock();
    if (firstKept.position() == 0)
        return;
    QTextCursor front(log);
    front.beginEditBlock(); // outside an edit, the cursor would lay out the line it is set to
    front.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
    front.removeSelectedText();
    front.endEditBlock();
}

// The margin that shows each line's stamp beside it, drawn as the memo's lines are: the rows
// of the view that are painted again or moved are painted again or moved here too, the same
// rows, so that a new line costs the margin its own row and no more. It paints every pixel of
// what it is asked to, so that a move is a copy of what is on the screen.
class Memo::TimeMargin final : public QWidget {
public:
    explicit TimeMargin(Memo *memo) : QWidget(memo), m_memo(memo)
    {
        setObjectName(QStringLiteral("timeMargin"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        // What the view does by itself: scrolled by the user, edited, resized.
        connect(memo, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
            if (dy != 0)
                scrollRows(dy);
            else
                updateRows(rect.y(), rect.height());
        });
    }

    void updateRows(int y, int height) { update(0, y, width(), height); }
    void scrollRows(int dy) { scroll(0, dy); }

    int widthForText() const
    {
        const QString widest = QStringLiteral("00:00:00.000 +000.0 ms");
        return fontMetrics().horizontalAdvance(widest) + 2 * padding;
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::PlaceholderText));
        const int lineHeight = fontMetrics().height();
        // A stamp is one line: it is drawn from its baseline, without the paragraph layout that
        // drawing into a box adds, and one wider than its place is cut at the place's edge, as
        // the box would cut it.
        const qreal ascent = QFontMetricsF(font()).ascent();
        painter.setClipRect(padding, 0, width() - 2 * padding, height(), Qt::IntersectClip);
        // Down from the first line in view, each block's top found from the one above it, as
        // the view finds its own; the place of a block on its own is found by walking to it.
        QTextBlock block = m_memo->firstVisibleBlock();
        qreal top = block.isValid() ? m_memo->topOf(block) : 0;
        for (; block.isValid(); block = block.next()) {
            const int row = qRound(top);
            if (row > event->rect().bottom())
                break;
            top += m_memo->blockBoundingRect(block).height();
            if (!block.isVisible() || row + lineHeight < event->rect().top())
                continue;
            if (const auto stamp = Memo::stampOf(block))
                painter.drawText(QPointF(padding, row + ascent), Memo::stampText(*stamp));
        }
    }

private:
    static constexpr int padding = timeMarginPadding;
    Memo *m_memo;
};

void Memo::setTimesShown(bool shown)
{
    if (shown == m_timesShown)
        return;
    m_timesShown = shown;
    if (shown && !m_timeMargin)
        m_timeMargin = new TimeMargin(this);
    if (m_timeMargin)
        m_timeMargin->setVisible(shown);
    setViewportMargins(shown ? static_cast<TimeMargin *>(m_timeMargin)->widthForText() : 0, 0, 0,
                       0);
    placeTimeMargin();
}

void Memo::placeTimeMargin()
{
    if (!m_timeMargin)
        return;
    const QRect area = contentsRect();
    m_timeMargin->setGeometry(area.left(), area.top(), viewportMargins().left(), area.height());
}

void Memo::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    placeTimeMargin();
}

namespace {

// "HH:mm:ss" of a second since the epoch, in local time. A stamp is drawn once and many come
// within a second: the conversion to local time, which reads the time zone anew each time, is
// done once a second. A second is the finest step in which the offset of local time changes.
const QString &localTimeOfDay(qint64 second)
{
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedText;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromSecsSinceEpoch(second).toString(QStringLiteral("HH:mm:ss"));
        cachedSecond = second;
    }
    return cachedText;
}

// `value` with at least `digits` digits, zeros in front.
void appendNumber(QString &text, qint64 value, int digits = 1)
{
    text += QString::number(value).rightJustified(digits, u'0');
}

} // namespace

QString Memo::stampText(const LineStamp &stamp)
{
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(stamp.at.time_since_epoch()).count();
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    QString text;
    text.reserve(24);
    text += localTimeOfDay(second);
    text += u'.';
    appendNumber(text, ms - second * 1000, 3);
    if (stamp.wait) {
        // Rounded to the last digit shown: tenths of a millisecond up to a second, else
        // milliseconds, shown in seconds.
        const qint64 ns = std::max<qint64>(0, stamp.wait->count());
        const qint64 tenths = (ns + 50'000) / 100'000;
        const bool inSeconds = tenths >= 10'000;
        const qint64 shown = inSeconds ? (ns + 500'000) / 1'000'000 : tenths;
        const int decimals = inSeconds ? 3 : 1;
        const qint64 perUnit = inSeconds ? 1000 : 10;
        text += QStringLiteral(" +");
        appendNumber(text, shown / perUnit);
        text += u'.';
        appendNumber(text, shown % perUnit, decimals);
        text += inSeconds ? QStringLiteral(" s") : QStringLiteral(" ms");
    }
    return text;
}

std::optional<LineStamp> Memo::stampOf(const QTextBlock &block)
{
    if (const auto *data = dynamic_cast<const StampData *>(block.userData()))
        return data->stamp;
    return std::nullopt;
}

void Memo::appendLine(const QString &text, const std::optional<LineStamp> &given)
{
    const std::optional<LineStamp> stamp = m_timesShown ? given : std::nullopt;
    if (m_batchEnd.isActive()) {
        // A paragraph separator, not a line feed: one after a carriage return would make the
        // two a single line break, where separate texts give two.
        m_waiting += QChar::ParagraphSeparator;
        if (stamp)
            m_waitingStamps.emplace_back(m_waiting.size(), *stamp);
        m_waiting += text;
        if (m_waiting.size() >= maxWaitingCharacters)
            addWaitingLines();
        return;
    }
    if (const std::chrono::milliseconds left = batchTimeLeft();
        left > std::chrono::milliseconds::zero() && isVisible()) {
        m_waiting = text;
        if (stamp)
            m_waitingStamps.emplace_back(0, *stamp);
        m_batchEnd.start(int(left.count()), Qt::PreciseTimer, this);
        return;
    }
    insertLines(text, stamp ? Stamps{{0, *stamp}} : Stamps{});
}

qreal Memo::topOf(const QTextBlock &block) const
{
    return blockBoundingGeometry(block).translated(contentOffset()).top();
}

void Memo::insertLines(const QString &text, const Stamps &stamps)
{
    m_sinceInsert.start();
    QTextDocument *log = document();
    QScrollBar *bar = verticalScrollBar();
    const QTextCursor caret = textCursor();
    const bool followEnd = caret.atEnd();

    // Where the view stands: its first line, kept by a cursor so that it can be found again
    // after lines are dropped in front of it, and its place on the screen.
    const QTextBlock top = firstVisibleBlock();
    const QTextCursor viewTop(top);
    const int viewTopAt = top.position();
    const qreal viewTopY = topOf(top);
    const int viewTopLine = bar->value() - top.firstLineNumber();
    const bool wasEmpty = log->isEmpty();

    if (followEnd && caret.hasSelection())
        viewport()->update(); // the selection grows with the text
    else if (followEnd && hasFocus())
        viewport()->update(cursorRect()); // the caret leaves its place

    // The new lines are drawn at once when the view follows them; at most a view's worth of
    // them is in view.
    const int linesInView = viewport()->height() / qMax(1, fontMetrics().lineSpacing()) + 1;
    m_layout->beginAppend(followEnd && isVisible() ? linesInView : 0);
    QTextCursor end(log);
    // Before the cursor moves: outside an edit, a cursor lays out the line it is set to; and
    // movePosition() lays out the line it starts from, here the first, whose layout goes
    // whenever lines are dropped in front of it.
    end.beginEditBlock();
    end.setPosition(log->characterCount() - 1);
    QTextCursor oldEnd = end; // stays where it is while the text goes in after it
    oldEnd.setKeepPositionOnInsert(true);
    if (!wasEmpty)
        end.insertBlock();
    // A stamped line goes in on its own, so that its stamp lands on its first block; the text
    // before it ends with a break, which leaves the cursor at the start of an empty block.
    qsizetype from = 0;
    for (const auto &[start, stamp] : stamps) {
        end.insertText(text.sliced(from, start - from));
        end.block().setUserData(new StampData(stamp));
        from = start;
    }
    end.insertText(from == 0 ? text : text.sliced(from));
    end.endEditBlock(); // the block limit drops the oldest lines here
    dropOverBudget();
    m_layout->endAppend();

    // QPlainTextEdit keeps its view as the number of its first block: after lines are dropped
    // in front, that number names a later line than the one on the screen. Move the picture to
    // where the view now thinks its lines are.
    if (m_layout->dropped() > viewTopAt) {
        updateRows(0, viewport()->height()); // the lines in view went too
    } else if (m_layout->dropped() > 0) {
        const int shift = qRound(topOf(viewTop.block()) - viewTopY);
        if (shift != 0)
            scrollRows(shift);
    }

    // Paint the new lines; in a memo that was empty, the text went into its first line.
    const QTextBlock firstChanged = wasEmpty ? log->firstBlock() : oldEnd.block().next();
    if (firstChanged.isValid()) {
        const int y = qMax(0, int(std::floor(topOf(firstChanged))));
        if (y < viewport()->height())
            updateRows(y, viewport()->height() - y);
    }

    if (followEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(viewTop.block().firstLineNumber() + viewTopLine);
    m_layout->releaseGlyphsBefore(firstVisibleBlock().position());
}

void Memo::updateRows(int y, int height)
{
    viewport()->update(0, y, viewport()->width(), height);
    if (m_timesShown)
        static_cast<TimeMargin *>(m_timeMargin)->updateRows(y, height);
}

void Memo::scrollRows(int dy)
{
    viewport()->scroll(0, dy);
    if (m_timesShown)
        static_cast<TimeMargin *>(m_timeMargin)->scrollRows(dy);
}

} // namespace toolkit
