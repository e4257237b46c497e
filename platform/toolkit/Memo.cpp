// SPDX-License-Identifier: GPL-3.0-or-later
#include "Memo.h"

#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace toolkit {

namespace {

// QTextCursor::insertText() starts a new block at each of these (CR LF counting once).
bool isBlockBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xfdd0) ||
           c == QChar(0xfdd1);
}

// Calls add(paragraph) for each paragraph of text, split where QTextCursor::insertText() would
// start a new block.
template <typename Add> void forEachParagraph(const QString &text, Add add)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isBlockBreak(text.at(i)))
            continue;
        add(text.sliced(start, i - start));
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    add(text.sliced(start));
}

} // namespace

// The plain-text layout takes a block break added at the very end of the document for a change
// to the block it ends: it drops that block's layout, lays it out again and repaints it, and
// for a break added on its own it repaints the whole view. The text of that block has not
// changed, so for Memo::appendLine() the change is reported as starting after the break: the
// block keeps its layout and only the new blocks are laid out and repainted.
class AppendLayout final : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    void setAppending(bool appending) { m_appending = appending; }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override
    {
        if (m_appending && charsRemoved == 0 && charsAdded > 0 &&
            document()->characterAt(from) == QChar::ParagraphSeparator) {
            // The range covers at least one position of the last new block, so that the base
            // class sees one block added at the end.
            QPlainTextDocumentLayout::documentChanged(from + 1, 0, std::max(1, charsAdded - 1));
            return;
        }
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }

private:
    bool m_appending = false;
};

Memo::Memo(QWidget *parent) : QPlainTextEdit(parent)
{
    auto *text = new QTextDocument(this);
    m_layout = new AppendLayout(text);
    text->setDocumentLayout(m_layout);
    text->setDefaultFont(font());
    setDocument(text);
}

void Memo::appendLine(const QString &text)
{
    QScrollBar *bar = verticalScrollBar();
    const QTextCursor caret = textCursor();
    const bool followEnd = caret.atEnd();

    // Where the view stands, kept by a cursor so that it survives the lines dropped in front.
    QTextCursor viewTop;
    int viewTopLine = 0;
    if (!followEnd) {
        const QTextBlock top = firstVisibleBlock();
        viewTop = QTextCursor(top);
        viewTopLine = bar->value() - top.firstLineNumber();
    } else if (caret.hasSelection()) {
        viewport()->update(); // the selection grows with the text
    } else if (hasFocus()) {
        viewport()->update(cursorRect()); // the caret leaves its place
    }

    // One block at a time: on this path QPlainTextEdit drops the oldest block beyond
    // maximumBlockCount() without moving the view or repainting it.
    m_layout->setAppending(true);
    bool first = true;
    forEachParagraph(text, [&](const QString &paragraph) {
        if (first || !document()->isEmpty()) {
            appendPlainText(paragraph);
        } else {
            // Text that starts with a break, added to an empty memo: appendPlainText() would
            // not start a line after an empty one.
            QTextCursor end(document());
            end.movePosition(QTextCursor::End);
            end.insertBlock();
            end.insertText(paragraph);
        }
        first = false;
    });
    m_layout->setAppending(false);

    if (followEnd)
        bar->setValue(bar->maximum());
    else
        bar->setValue(viewTop.block().firstLineNumber() + viewTopLine);
}

} // namespace toolkit
