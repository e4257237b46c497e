// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include "LineStamp.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace toolkit {

class AppendLayout;

// The multi-line text box of a form: plain text the user may also type into, with a way to add
// lines at the end that stays cheap however long the text grows. maximumBlockCount(), when set,
// bounds the number of lines kept, and maximumCharacterCount() the characters they hold: the
// oldest lines go as new ones come.
//
// Added lines go in at most once a batch interval: a line after a quiet spell goes in at once,
// and the lines that follow it within the interval wait for its end and go in together, so
// that a busy line costs one layout and one paint an interval, as terminals paint under load; a
// memo that is not shown has nothing to paint, and its lines go in at once. An edit of the user's
// (typed, pasted or dropped text) puts the waiting lines in first, so that it lands after them. A
// click does not: it lands on the text the user sees, which is the text without the waiting lines.
//
// Pasted or dropped text is held to maximumCharacterCount() too: it adds at most what the bound
// leaves beside the text from the start of the caret's line to the end, which stays; longer
// text is cut to its newest characters, and the oldest lines go as for added lines.
class Memo : public QPlainTextEdit {
    Q_OBJECT

public:
    // Two frames of a 60 Hz display: a steady stream is drawn about 30 times a second, and no
    // line waits longer than this. A paint of the log and its trip to the display cost more than
    // laying out two lines, so a busy stream painted every other frame costs much less.
    static constexpr std::chrono::milliseconds defaultBatchInterval{33};
    // Waiting lines go in at once when they reach this many characters, so that a flood never
    // holds more than that besides the lines kept.
    static constexpr qsizetype maxWaitingCharacters = 64 * 1024;

    explicit Memo(QWidget *parent = nullptr);

    // Adds text at the end, starting a new line (unless the memo is empty); line breaks inside
    // the text start further lines, as QTextCursor::insertText() reads them. A caret at the end
    // moves on with the new text and the view follows it; a caret elsewhere stays on its text,
    // and the view stays on the lines it shows. Only the new lines are laid out and painted,
    // and what stays on the screen is moved, not painted again.
    // Text that comes while lines wait joins them.
    // The stamp, when one is given, goes with the first line of the text while times are
    // shown, and is dropped with it.
    void appendLine(const QString &text, const std::optional<LineStamp> &stamp = std::nullopt);
    void appendLine(const MemoLine &line) { appendLine(line.text, line.stamp); }

    // Whether added lines keep their stamps, shown in a margin at the left of the text: not
    // part of the text, so a selection, a copy or a drag gives the lines alone.
    bool timesShown() const { return m_timesShown; }
    void setTimesShown(bool shown);
    // The stamp the line of `block` was added with, if any.
    static std::optional<LineStamp> stampOf(const QTextBlock &block);
    // A stamp as the margin shows it: the local time to the millisecond, then the wait that
    // ended at it when there was one ("13:20:01.123 +12.3 ms").
    static QString stampText(const LineStamp &stamp);
    // The blank the margin leaves on either side of a stamp, in pixels.
    static constexpr int timeMarginPadding = 3;

    // How long lines wait, at most, after lines went in; 0 puts every line in at once. A change
    // applies to the lines that wait.
    std::chrono::milliseconds batchInterval() const { return m_batchInterval; }
    void setBatchInterval(std::chrono::milliseconds interval);

    bool hasWaitingLines() const { return m_batchEnd.isActive(); }
    // Puts the waiting lines in now.
    void addWaitingLines();

    // The most characters the text keeps, each line break counted as one; 0 for no bound.
    // Whole lines go, the oldest first, but the newest line stays however long it is. A bound
    // switches the undo history off, as maximumBlockCount() does.
    qsizetype maximumCharacterCount() const { return m_maxCharacters; }
    void setMaximumCharacterCount(qsizetype count);

protected:
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override; // paste, middle click
    QMimeData *createMimeDataFromSelection() const override;

private:
    class TimeMargin;
    friend class TimeMargin;

    void placeTimeMargin();
    // Paints the rows from `y` (viewport coordinates) of the text again, or moves them down by
    // `dy`, and the time margin's beside them while it is shown.
    void updateRows(int y, int height);
    void scrollRows(int dy);
    // `stamps`: where in `text` a stamped line starts, and its stamp, in order.
    using Stamps = std::vector<std::pair<qsizetype, LineStamp>>;
    void insertLines(const QString &text, const Stamps &stamps = {});
    void dropOverBudget();
    // What is left of the batch interval since lines last went in; 0 or less when it is over.
    std::chrono::milliseconds batchTimeLeft() const;
    qreal topOf(const QTextBlock &block) const; // in viewport coordinates

    AppendLayout *m_layout = nullptr;
    qsizetype m_maxCharacters = 0;
    std::chrono::milliseconds m_batchInterval = defaultBatchInterval;
    QElapsedTimer m_sinceInsert; // since lines last went in
    QString m_waiting;           // the waiting lines, a paragraph separator between them
    QBasicTimer m_batchEnd;      // runs only while lines wait
    Stamps m_waitingStamps;      // of the waiting lines
    bool m_timesShown = false;
    QWidget *m_timeMargin = nullptr; // made when times are first shown
};

} // namespace toolkit
