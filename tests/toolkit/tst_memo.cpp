// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/Memo.h"

#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFontInfo>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <chrono>
#include <memory>
#include <optional>

using toolkit::Memo;

namespace {

// What appending takes from: a document grown the plain way, one edit per text.
class ReferenceLog {
public:
    void append(const QString &text)
    {
        QTextCursor end(&m_document);
        end.movePosition(QTextCursor::End);
        if (!m_document.isEmpty())
            end.insertBlock();
        end.insertText(text);
    }

    QStringList lines() const
    {
        QStringList all;
        for (QTextBlock b = m_document.begin(); b.isValid(); b = b.next())
            all.append(b.text());
        return all;
    }

private:
    QTextDocument m_document;
};

QStringList linesOf(const Memo &memo)
{
    QStringList all;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next())
        all.append(b.text());
    return all;
}

// A memo of the log's size, shown, with its text laid out and painted. Each line goes in as
// it is added: the tests that use it watch what every line does to the view.
struct ShownMemo {
    ShownMemo()
    {
        memo.setBatchInterval(std::chrono::milliseconds::zero());
        memo.resize(337, 329);
        memo.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo.setUndoRedoEnabled(false);
        memo.show();
    }
    bool exposed() { return QTest::qWaitForWindowExposed(&memo); }
    // The view shows the last line in full.
    bool showsTheEnd() const
    {
        const QTextBlock last = memo.document()->lastBlock();
        const QRectF r = memo.blockGeometry(last);
        return r.top() >= 0 && r.bottom() <= memo.viewport()->height();
    }

    // Shows what QPlainTextEdit keeps protected: the first line in view, and where a block is
    // in viewport coordinates.
    class View : public Memo {
    public:
        QTextBlock topBlock() const { return firstVisibleBlock(); }
        QRectF blockGeometry(const QTextBlock &block) const
        {
            return blockBoundingGeometry(block).translated(contentOffset());
        }
    } memo;
};

// Whether what the window shows of `view` (the memo's text, or its time margin) is what a fresh
// paint of it would give: moving the picture instead of painting it again must not leave stale
// lines behind.
bool screenMatchesAFreshPaint(QWidget *view)
{
    const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
    const QImage shown =
        view->screen()
            ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown == fresh;
}

// Records the regions of the viewport that are painted.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget *viewport) { viewport->installEventFilter(this); }
    QRegion painted;
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent *>(event)->region();
            ++paints;
        }
        return false;
    }
};

enum class BatchEnd { Interval, KeyInTheMemo, NoBatches };

// The newest lines of `all` that both limits let a log keep: at most `lineLimit` lines (none
// when 0) holding at most `characterLimit` characters with their breaks, but the newest line
// in any case.
QStringList newestWithin(const QStringList &all, int lineLimit, qsizetype characterLimit)
{
    qsizetype characters = -1; // n lines have n - 1 breaks
    qsizetype first = all.size();
    while (first > 0) {
        const qsizetype more = characters + all[first - 1].size() + 1;
        const bool fits = (lineLimit == 0 || all.size() - first < lineLimit) &&
                          (characterLimit == 0 || more <= characterLimit);
        if (!fits && first < all.size())
            break;
        characters = more;
        --first;
        if (!fits)
            break;
    }
    return all.mid(first);
}

// Counts the edits that put text into a document.
struct InsertCounter {
    explicit InsertCounter(QTextDocument *document)
    {
        QObject::connect(document, &QTextDocument::contentsChange, document,
                         [this](int, int, int added) { inserts += added > 0; });
    }
    int inserts = 0;
};

// Glyph runs as text, for a comparison that names what differs: each run's face and size, then
// each glyph's index and place.
QStringList describe(const QList<QGlyphRun> &runs)
{
    QStringList all;
    for (const QGlyphRun &run : runs) {
        QString line = QStringLiteral("%1 %2px:")
                           .arg(run.rawFont().familyName())
                           .arg(run.rawFont().pixelSize());
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> places = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            line +=
                QStringLiteral(" %1@%2,%3").arg(glyphs[i]).arg(places[i].x()).arg(places[i].y());
        all.append(line);
    }
    return all;
}

// Lines that only a shaper draws right, with the face that draws them.
struct Sample {
    const char *name;
    QString text;
    QString face;
};

QFont sampleFont()
{
    return QFont(QStringLiteral("DejaVu Sans"), 8);
}

QList<Sample> samples()
{
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString emoji = QStringLiteral("Noto Color Emoji");
    return {
        {"Arabic",
         QString::fromUtf16(
             u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"),
         sans},
        {"a combining accent", QString::fromUtf16(u"cafe\u0301"), sans},
        {"decomposed Vietnamese", QString::fromUtf16(u"Tie\u0302\u0301ng Vie\u0323\u0302t"), sans},
        {"a family joined by ZWJ",
         QString::fromUtf16(u"\U0001F468\u200D\U0001F469\u200D\U0001F467"), emoji},
        {"a skin tone", QString::fromUtf16(u"\U0001F44D\U0001F3FD"), emoji},
        {"two flags", QString::fromUtf16(u"\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5"), emoji},
        {"kerning", QStringLiteral("AVATAR To Wa"), sans},
    };
}

// Adds lines to a memo, each that starts with "R" with a stamp of the next second of a clock
// starting at 1.
class Stamper {
public:
    explicit Stamper(Memo &memo) : m_memo(memo) {}
    void appendLine(const QString &line)
    {
        if (!line.startsWith(u'R')) {
            m_memo.appendLine(line);
            return;
        }
        m_memo.appendLine(line, toolkit::LineStamp{std::chrono::system_clock::time_point(
                                                       std::chrono::seconds(++m_clock)),
                                                   std::nullopt});
    }

private:
    Memo &m_memo;
    int m_clock = 0;
};

// Drags `text` into the memo's view and drops it at `at`, as the window system delivers a
// drag that enters, moves and drops there; whether the memo took it.
bool dropText(Memo &memo, const QPoint &at, const QString &text)
{
    QMimeData data;
    data.setText(text);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(memo.viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(memo.viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(memo.viewport(), &drop);
    return drop.isAccepted();
}

// Each line of `memo` and, after a '@', the second of its stamp when it has one.
QStringList stampedLinesOf(const Memo &memo)
{
    QStringList all;
    for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
        QString line = b.text();
        if (const auto stamp = Memo::stampOf(b))
            line += u'@' + QString::number(std::chrono::duration_cast<std::chrono::seconds>(
                                               stamp->at.time_since_epoch())
                                               .count());
        all.append(line);
    }
    return all;
}

} // namespace

class TestMemo : public QObject {
    Q_OBJECT

private slots:
    // Whatever script a device writes, the memo lays its lines out as Qt lays out the same text
    // in the same face and size by default: letters joined, marks on their letters, an emoji
    // sequence as one picture, kerning kept.
    void laysOutEveryScriptAsQtDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("face"); // that lays out the text, to be sure it is there
        for (const Sample &sample : samples())
            QTest::newRow(sample.name) << sample.text << sample.face;
    }
    void laysOutEveryScriptAsQtDoes()
    {
        QFETCH(QString, text);
        QFETCH(QString, face);
        // The face and the size come from the form, as in the program.
        QWidget form;
        form.setFont(sampleFont());
        Memo memo(&form);
        memo.resize(600, 100);
        memo.appendLine(QStringLiteral("Receive>>>"));
        memo.appendLine(text); // a line added after another, as a device's lines are
        QCOMPARE(QFontInfo(memo.font()).family(), QStringLiteral("DejaVu Sans"));
        const QTextBlock block = memo.document()->lastBlock();
        memo.document()->documentLayout()->blockBoundingRect(block); // lays it out
        const QTextLayout *shown = block.layout();
        QCOMPARE(shown->lineCount(), 1);

        QTextLayout plain(text, sampleFont());
        plain.beginLayout();
        plain.createLine().setPosition(shown->lineAt(0).position());
        plain.endLayout();
        // A block's layout gives its runs line by line only.
        const QStringList expected = describe(plain.lineAt(0).glyphRuns());
        QVERIFY2(expected.join(QLatin1Char('\n')).contains(face),
                 qPrintable(face + QStringLiteral(" is not installed (see dev.sh's packages)")));
        QCOMPARE(describe(shown->lineAt(0).glyphRuns()), expected);
    }

    // The memo on the screen, its lines added one by one, looks as a plain text box of the same
    // face and size that holds the same text.
    void drawsItsLinesAsAPlainTextBoxDoes()
    {
        QWidget form;
        form.setFont(sampleFont());
        Memo memo(&form);
        QPlainTextEdit plain(&form);
        QStringList lines;
        for (QPlainTextEdit *box : {static_cast<QPlainTextEdit *>(&memo), &plain}) {
            box->setFocusPolicy(Qt::NoFocus); // no caret in either picture
            box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->resize(337, 200);
        }
        plain.move(340, 0);
        memo.setBatchInterval(std::chrono::milliseconds::zero());
        form.resize(680, 200);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (const Sample &sample : samples()) {
            lines.append(QStringLiteral("Receive>>>") + sample.text);
            memo.appendLine(lines.last());
        }
        plain.setPlainText(lines.join(QLatin1Char('\n')));
        QCOMPARE(memo.verticalScrollBar()->value(), 0); // the text fits: both show its start
        const QImage drawn = memo.viewport()->grab().toImage();
        QCOMPARE(drawn, plain.viewport()->grab().toImage());
        QVERIFY(drawn != QImage(drawn.size(), drawn.format())); // something was drawn
    }

    // New lines in view keep their glyphs for drawing; lines that left the view let them go.
    void onlyTheLinesInViewKeepTheirGlyphs()
    {
        ShownMemo shown;
        auto &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(150);
        for (int i = 0; i < 200; ++i)
            memo.appendLine(QStringLiteral("Receive>>>%1 0123456789abcdefghij\r\n").arg(i));
        QVERIFY(shown.showsTheEnd());
        int keeping = 0;
        for (QTextBlock b = memo.document()->begin(); b.isValid(); b = b.next()) {
            if (!b.layout()->cacheEnabled())
                continue;
            ++keeping;
            const QRectF r = memo.blockGeometry(b);
            QVERIFY2(r.bottom() > 0 && r.top() < memo.viewport()->height(),
                     qPrintable(QStringLiteral("%1 keeps its glyphs out of view").arg(b.text())));
        }
        QVERIFY(memo.document()->lastBlock().previous().layout()->cacheEnabled());
        QVERIFY(keeping <= memo.viewport()->height() / memo.fontMetrics().lineSpacing() + 1);
    }

    void appendsLinesAsInsertTextReadsThem_data()
    {
        QTest::addColumn<QString>("before"); // typed into the memo first
        QTest::addColumn<QStringList>("texts");
        const QStringList breaks = {
            QStringLiteral("a\nb"),
            QStringLiteral("a\rb"),
            QStringLiteral("a\r\nb"),
            QStringLiteral("a\n\rb"),
            QStringLiteral("a\r\r\nb\r"),
            QStringLiteral("\r\n"),
            QStringLiteral("a\r\n"),
            QStringLiteral("\na"),
            QString::fromUtf16(u"a\u2029b\u2028c"),
            QString::fromUtf16(u"x\ufdd0y\ufdd1z"),
            QString::fromUtf8("nul\0and\x1b[0m\x07", 13),
            QString(),
        };
        QTest::newRow("into an empty memo") << QString() << breaks;
        QTest::newRow("after typed text") << QStringLiteral("note") << breaks;
        QTest::newRow("after a typed break") << QStringLiteral("note\n") << breaks;
        QTest::newRow("empty texts") << QString() << QStringList{QString(), QString(), "x"};
        QTest::newRow("a break first") << QString() << QStringList{"\n", "x"};
        QTest::newRow("breaks only") << QString() << QStringList{"\r\n\r\n", "\r"};
    }
    void appendsLinesAsInsertTextReadsThem()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, texts);
        Memo memo;
        memo.setPlainText(before);
        QTextDocument typed;
        typed.setPlainText(before);
        for (const QString &text : std::as_const(texts)) {
            memo.appendLine(text);
            QTextCursor end(&typed);
            end.movePosition(QTextCursor::End);
            if (!typed.isEmpty())
                end.insertBlock();
            end.insertText(text);
            QCOMPARE(memo.toPlainText(), typed.toPlainText());
            QCOMPARE(memo.blockCount(), typed.blockCount());
        }
    }

    // Texts that wait and go in together make the same lines as texts added one by one, also
    // where one ends in a carriage return and the next starts with a line feed.
    void aBatchMakesTheSameLines_data() { appendsLinesAsInsertTextReadsThem_data(); }
    void aBatchMakesTheSameLines()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, before);
        QFETCH(QStringList, texts);
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setPlainText(before);
        QTextDocument typed;
        typed.setPlainText(before);
        memo.setBatchInterval(1h);
        memo.appendLine(QStringLiteral("first"));
        for (const QString &text : QStringList{QStringLiteral("first")} + texts) {
            QTextCursor end(&typed);
            end.movePosition(QTextCursor::End);
            if (!typed.isEmpty())
                end.insertBlock();
            end.insertText(text);
        }
        for (const QString &text : std::as_const(texts))
            memo.appendLine(text);
        QVERIFY(memo.hasWaitingLines());
        memo.addWaitingLines();
        QCOMPARE(memo.toPlainText(), typed.toPlainText());
        QCOMPARE(memo.blockCount(), typed.blockCount());
    }

    void keepsTheNewestLines_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("texts");
        QStringList oneLine, twoLines, mixed;
        for (int i = 0; i < 30; ++i) {
            oneLine.append(QStringLiteral("Receive>>>%1").arg(i));
            twoLines.append(QStringLiteral("Receive>>>%1\r\n").arg(i));
            mixed.append(i % 3 == 0 ? QStringLiteral("Receive>>>%1a\rb\nc").arg(i)
                                    : QStringLiteral("Receive>>>%1").arg(i));
        }
        QTest::newRow("one line each") << 7 << oneLine;
        QTest::newRow("entries ending in a break") << 7 << twoLines;
        QTest::newRow("entries of three lines") << 8 << mixed;
        QTest::newRow("limit of one") << 1 << mixed;
    }
    void keepsTheNewestLines()
    {
        QFETCH(int, limit);
        QFETCH(QStringList, texts);
        Memo memo;
        memo.setMaximumBlockCount(limit);
        ReferenceLog reference;
        for (const QString &text : std::as_const(texts)) {
            memo.appendLine(text);
            reference.append(text);
            const QStringList all = reference.lines();
            // Exactly the newest lines, in order: an entry cut by the limit keeps its newest.
            QCOMPARE(linesOf(memo), all.mid(std::max<qsizetype>(0, all.size() - limit)));
        }
        QCOMPARE(memo.blockCount(), limit);
    }

    void followsTheEndWhileLinesAreDropped()
    {
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(40);
        memo.setFocus();
        QScrollBar *bar = memo.verticalScrollBar();
        for (int i = 0; i < 120; ++i) {
            memo.appendLine(i % 2 ? QStringLiteral("Receive>>>%1 a line long enough to wrap in the "
                                                   "log's width, twice over at least")
                                        .arg(i)
                                  : QStringLiteral("Receive>>>%1\r\n").arg(i));
            QVERIFY(memo.textCursor().atEnd());
            QCOMPARE(bar->value(), bar->maximum());
            QVERIFY2(shown.showsTheEnd(), qPrintable(QStringLiteral("after entry %1").arg(i)));
        }
        QCOMPARE(memo.blockCount(), 40);
        QVERIFY(bar->maximum() > 0);
    }

    void caretElsewhereStaysOnItsText_data()
    {
        QTest::addColumn<bool>("viewAtEnd"); // the view shows the last line, the caret does not
        QTest::newRow("view on the caret") << false;
        QTest::newRow("view at the end") << true;
    }
    void caretElsewhereStaysOnItsText()
    {
        QFETCH(bool, viewAtEnd);
        ShownMemo shown;
        auto &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(60);
        for (int i = 0; i < 60; ++i)
            memo.appendLine(QStringLiteral("line %1").arg(i));
        QScrollBar *bar = memo.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);

        QTextCursor caret(memo.document()->findBlockByNumber(40));
        caret.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
        memo.setTextCursor(caret);
        if (viewAtEnd)
            bar->setValue(bar->maximum());
        else
            bar->setValue(memo.document()->findBlockByNumber(35).firstLineNumber());
        const QString topText = memo.topBlock().text();
        const int topLineInBlock = bar->value() - memo.topBlock().firstLineNumber();

        for (int i = 60; i < 75; ++i) // drops line 0 to line 14
            memo.appendLine(QStringLiteral("line %1").arg(i));

        QCOMPARE(memo.blockCount(), 60);
        QCOMPARE(memo.document()->firstBlock().text(), QStringLiteral("line 15"));
        QCOMPARE(memo.textCursor().block().text(), QStringLiteral("line 40"));
        QCOMPARE(memo.textCursor().positionInBlock(), 2);
        QCOMPARE(memo.topBlock().text(), topText);
        QCOMPARE(bar->value() - memo.topBlock().firstLineNumber(), topLineInBlock);
        QVERIFY(bar->value() < bar->maximum());
    }

    void caretOnDroppedTextGoesToTheStart()
    {
        Memo memo;
        memo.setMaximumBlockCount(3);
        for (const char *line : {"a", "b", "c"})
            memo.appendLine(QString::fromLatin1(line));
        QTextCursor caret(memo.document()->firstBlock());
        memo.setTextCursor(caret);
        memo.appendLine(QStringLiteral("d"));
        QCOMPARE(memo.toPlainText(), QStringLiteral("b\nc\nd"));
        QCOMPARE(memo.textCursor().position(), 0);
    }

    void screenShowsTheTextAfterDrops_data()
    {
        QTest::addColumn<bool>("follow");
        QTest::addColumn<QString>("entry");
        const QString wrapped = QStringLiteral(
            "Receive>>>%1 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        QTest::addColumn<bool>("timesShown");
        const QString breaks = QStringLiteral("R>>>%1\r\nx\r\n");
        QTest::newRow("following, one line") << true << QStringLiteral("Receive>>>%1") << false;
        QTest::newRow("following, wrapped") << true << wrapped << false;
        QTest::newRow("following, line breaks") << true << breaks << false;
        QTest::newRow("caret elsewhere, one line")
            << false << QStringLiteral("Receive>>>%1") << false;
        QTest::newRow("caret elsewhere, wrapped") << false << wrapped << false;
        QTest::newRow("caret elsewhere, line breaks")
            << false << QStringLiteral("R>>>%1\r\nx") << false;
        // The time margin beside the text is moved and painted as the text is.
        QTest::newRow("following, wrapped, times") << true << wrapped << true;
        QTest::newRow("following, line breaks, times") << true << breaks << true;
        QTest::newRow("caret elsewhere, wrapped, times") << false << wrapped << true;
    }
    void screenShowsTheTextAfterDrops()
    {
        QFETCH(bool, follow);
        QFETCH(QString, entry);
        QFETCH(bool, timesShown);
        ShownMemo shown;
        auto &memo = shown.memo;
        memo.setFocusPolicy(Qt::NoFocus); // no caret to blink between the two pictures
        Stamper stamper(memo);
        memo.setTimesShown(timesShown);
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(45);
        int n = 0;
        for (; n < 60; ++n)
            stamper.appendLine(entry.arg(n));
        if (!follow) {
            QTextCursor caret(memo.document()->findBlockByNumber(30));
            memo.setTextCursor(caret);
            memo.verticalScrollBar()->setValue(caret.block().firstLineNumber() - 3);
        }
        QWidget *margin = memo.findChild<QWidget *>(QStringLiteral("timeMargin"));
        QCOMPARE(bool(margin), timesShown);
        const auto screenIsFresh = [&] {
            return screenMatchesAFreshPaint(memo.viewport()) &&
                   (!margin || screenMatchesAFreshPaint(margin));
        };
        QTRY_VERIFY(screenIsFresh());
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 1 + round % 3; ++i, ++n)
                stamper.appendLine(entry.arg(n));
            QTRY_VERIFY2(screenIsFresh(), qPrintable(QStringLiteral("after entry %1").arg(n - 1)));
        }
        QCOMPARE(shown.showsTheEnd(), follow);
    }

    void paintsOnlyTheNewLines_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("timesShown");
        const QString wrapped = QStringLiteral(
            "Receive>>>0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?");
        QTest::newRow("one line") << QStringLiteral("Receive>>>0123456789") << false;
        QTest::newRow("a wrapped line") << wrapped << false;
        QTest::newRow("ending in a break") << QStringLiteral("Receive>>>0123456789\r\n") << false;
        QTest::newRow("a lone break") << QStringLiteral("\n") << false;
        // The time margin too: its rows beside the new lines, no more.
        QTest::newRow("one line, times") << QStringLiteral("Receive>>>0123456789") << true;
        QTest::newRow("a wrapped line, times") << wrapped << true;
    }
    void paintsOnlyTheNewLines()
    {
        QFETCH(QString, entry);
        QFETCH(bool, timesShown);
        ShownMemo shown;
        auto &memo = shown.memo;
        Stamper stamper(memo);
        memo.setTimesShown(timesShown);
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(30);
        for (int i = 0; i < 40; ++i)
            stamper.appendLine(entry);
        QList<QWidget *> painted{memo.viewport()};
        if (timesShown)
            painted << memo.findChild<QWidget *>(QStringLiteral("timeMargin"));
        std::vector<std::unique_ptr<PaintRecorder>> recorders;
        for (QWidget *widget : painted) {
            QVERIFY(widget);
            recorders.push_back(std::make_unique<PaintRecorder>(widget));
            // Up to date once a paint asked for now is done: the first paints may be over
            // before the recorder is there (on X11 they are).
            widget->update();
            QTRY_VERIFY(recorders.back()->paints > 0);
        }
        for (const auto &recorder : recorders) {
            recorder->painted = QRegion();
            recorder->paints = 0;
        }

        stamper.appendLine(entry);
        // The lines scrolled up keep their pixels; the new lines take at most four text lines
        // at the bottom, or the rows of a line wrapped further beside the margin and two more.
        const int lineHeight = memo.fontMetrics().lineSpacing();
        const int newRows =
            qMax(4 * lineHeight,
                 int(memo.blockGeometry(memo.document()->lastBlock()).height()) + 2 * lineHeight);
        for (qsizetype i = 0; i < painted.size(); ++i) {
            QTRY_VERIFY(recorders[i]->paints > 0);
            const QRect bounds = recorders[i]->painted.boundingRect();
            QVERIFY2(bounds.top() >= memo.viewport()->height() - newRows - 6,
                     qPrintable(QStringLiteral("%1 painted %2,%3 %4x%5")
                                    .arg(painted[i]->objectName())
                                    .arg(bounds.x())
                                    .arg(bounds.y())
                                    .arg(bounds.width())
                                    .arg(bounds.height())));
        }
        QVERIFY(shown.showsTheEnd());
    }

    // However the wait ends, the lines that waited go in whole and in order, under the limit,
    // and only they are painted; nothing is painted while they wait. A key goes in after them.
    void linesInQuickSuccessionGoInTogether_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("the interval ends") << int(BatchEnd::Interval);
        QTest::newRow("a key in the memo") << int(BatchEnd::KeyInTheMemo);
        QTest::newRow("batches are switched off") << int(BatchEnd::NoBatches);
    }
    void linesInQuickSuccessionGoInTogether()
    {
        using namespace std::chrono_literals;
        QFETCH(int, end);
        ShownMemo shown;
        Memo &memo = shown.memo;
        memo.setFocusPolicy(Qt::NoFocus); // no caret blinking into the painted region
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(30);
        ReferenceLog reference;
        for (int i = 0; i < 40; ++i) {
            memo.appendLine(QStringLiteral("line %1").arg(i));
            reference.append(QStringLiteral("line %1").arg(i));
        }
        PaintRecorder recorder(memo.viewport());
        QTRY_VERIFY(recorder.paints > 0);
        recorder.painted = QRegion();
        recorder.paints = 0;

        memo.setBatchInterval(1h);
        for (int i = 40; i < 45; ++i) {
            memo.appendLine(QStringLiteral("line %1").arg(i));
            reference.append(QStringLiteral("line %1").arg(i));
            QVERIFY(memo.hasWaitingLines());
        }
        QCoreApplication::processEvents();
        QCOMPARE(recorder.paints, 0);
        QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("line 39"));

        switch (BatchEnd(end)) {
        case BatchEnd::Interval:
            memo.setBatchInterval(20ms);
            QTRY_VERIFY(!memo.hasWaitingLines());
            break;
        case BatchEnd::KeyInTheMemo:
            QTest::keyClick(&memo, Qt::Key_End, Qt::ControlModifier);
            break;
        case BatchEnd::NoBatches:
            memo.setBatchInterval(0ms);
            break;
        }
        QVERIFY(!memo.hasWaitingLines());
        QCOMPARE(linesOf(memo), reference.lines().mid(15));
        QVERIFY(shown.showsTheEnd());
        QTRY_VERIFY(recorder.paints > 0);
        const int lineHeight = memo.fontMetrics().lineSpacing();
        QVERIFY(recorder.painted.boundingRect().top() >=
                memo.viewport()->height() - 6 * lineHeight - 6);
    }

    // A click aims at the text on the screen, so it is not made to wait behind lines that
    // would move that text: the caret goes where the user clicked and stays on that text when
    // the lines go in.
    void aClickLandsOnTheTextShown()
    {
        using namespace std::chrono_literals;
        ShownMemo shown;
        auto &memo = shown.memo;
        QVERIFY(shown.exposed());
        for (int i = 0; i < 60; ++i)
            memo.appendLine(QStringLiteral("line %1").arg(i));
        memo.setBatchInterval(1h);
        memo.appendLine(QStringLiteral("line 60"));
        memo.appendLine(QStringLiteral("line 61"));
        QVERIFY(memo.hasWaitingLines());

        const QPoint at(20, memo.viewport()->height() / 2);
        const QString aimedAt = memo.cursorForPosition(at).block().text();
        const QString topText = memo.topBlock().text();
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at);
        QVERIFY(memo.hasWaitingLines());
        QCOMPARE(memo.textCursor().block().text(), aimedAt);

        memo.setBatchInterval(0ms);
        QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("line 61"));
        QCOMPARE(memo.textCursor().block().text(), aimedAt);
        QCOMPARE(memo.topBlock().text(), topText);
    }

    // A flood puts its lines in as they reach the bound: what waits never grows beyond it, and
    // the lines kept never exceed the limit by more than one batch.
    void aFullBatchGoesInAtOnce()
    {
        using namespace std::chrono_literals;
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setBatchInterval(1h);
        memo.setMaximumBlockCount(100);
        const QString line(99, QLatin1Char('x'));
        const qsizetype perBatch = Memo::maxWaitingCharacters / (line.size() + 1) + 1;
        ReferenceLog reference;
        int batches = 0;
        for (qsizetype i = 0; i < 3 * perBatch + 1; ++i) {
            const bool waited = memo.hasWaitingLines();
            const QString entry = line + QString::number(i);
            memo.appendLine(entry);
            reference.append(entry);
            batches += waited && !memo.hasWaitingLines();
        }
        QCOMPARE(batches, 3);
        QVERIFY(memo.hasWaitingLines());
        QVERIFY(memo.blockCount() <= 100);
        memo.addWaitingLines();
        QCOMPARE(linesOf(memo), reference.lines().mid(reference.lines().size() - 100));
    }

    void aLineAfterAQuietSpellGoesInAtOnce()
    {
        using namespace std::chrono_literals;
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setBatchInterval(30ms);
        memo.appendLine(QStringLiteral("first"));
        QVERIFY(!memo.hasWaitingLines());
        QTest::qWait(40); // longer than the interval: the line is the first of a new spell
        memo.appendLine(QStringLiteral("second"));
        QVERIFY(!memo.hasWaitingLines());
        QCOMPARE(memo.toPlainText(), QStringLiteral("first\nsecond"));

        // Hidden, nothing is painted, so nothing waits.
        memo.setBatchInterval(1h);
        memo.hide();
        memo.appendLine(QStringLiteral("third"));
        memo.appendLine(QStringLiteral("fourth"));
        QVERIFY(!memo.hasWaitingLines());
        QCOMPARE(memo.toPlainText(), QStringLiteral("first\nsecond\nthird\nfourth"));
    }

    // Lines that come within a frame of the last lines that went in wait, and go in together in
    // one edit; the next frame starts when they go in, so at most one edit a frame.
    void linesWithinAFrameGoInInOneEdit()
    {
        using namespace std::chrono_literals;
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setBatchInterval(1h); // the frame of this test never ends by itself
        InsertCounter counter(memo.document());
        memo.appendLine(QStringLiteral("after a quiet spell"));
        QCOMPARE(counter.inserts, 1);
        for (int i = 0; i < 5; ++i) {
            memo.appendLine(QStringLiteral("line %1").arg(i));
            QVERIFY(memo.hasWaitingLines());
        }
        QCOMPARE(counter.inserts, 1);
        memo.addWaitingLines();
        QCOMPARE(counter.inserts, 2);
        memo.appendLine(QStringLiteral("in the next frame"));
        QVERIFY(memo.hasWaitingLines());
        QCOMPARE(memo.document()->lastBlock().text(), QStringLiteral("line 4"));
    }

    // A steady stream never holds its lines past the frame: they go in while lines keep coming.
    void aStreamGoesInFrameByFrame()
    {
        using namespace std::chrono_literals;
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setBatchInterval(30ms);
        ReferenceLog reference;
        InsertCounter counter(memo.document());
        QDeadlineTimer deadline(20s);
        for (int i = 0; counter.inserts < 5 && !deadline.hasExpired(); ++i) {
            memo.appendLine(QStringLiteral("line %1").arg(i));
            reference.append(QStringLiteral("line %1").arg(i));
            QTest::qWait(1); // a line a millisecond or slower, never a pause of a frame
            // What went in is the oldest lines, whole and in order; the rest waits.
            const QStringList in = linesOf(memo);
            QCOMPARE(in, reference.lines().mid(0, in.size()));
        }
        QVERIFY2(counter.inserts >= 5, "the lines waited as long as the stream went on");
    }

    void keepsTheNewestLinesWithinTheCharacterLimit_data()
    {
        QTest::addColumn<int>("lineLimit");
        QTest::addColumn<qsizetype>("characterLimit");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("batched"); // the texts wait and go in together
        QStringList growing, withBreaks, digits;
        for (int i = 0; i < 40; ++i) {
            growing.append(QStringLiteral("R>>>") + QString(i % 7 * 3, QLatin1Char('x')));
            withBreaks.append(QStringLiteral("R>>>%1\r\n").arg(i));
            digits.append(QStringLiteral("%1").arg(i % 10));
        }
        for (const bool batched : {false, true}) {
            const char *how = batched ? ", in batches" : "";
            QTest::newRow(qPrintable(QStringLiteral("characters first%1").arg(how)))
                << 0 << qsizetype(50) << growing << batched;
            QTest::newRow(qPrintable(QStringLiteral("entries ending in a break%1").arg(how)))
                << 0 << qsizetype(30) << withBreaks << batched;
            QTest::newRow(qPrintable(QStringLiteral("lines first%1").arg(how)))
                << 5 << qsizetype(1000) << digits << batched;
            QTest::newRow(qPrintable(QStringLiteral("both in turn%1").arg(how)))
                << 6 << qsizetype(40) << growing << batched;
            QTest::newRow(qPrintable(QStringLiteral("a line over the limit stays%1").arg(how)))
                << 0 << qsizetype(8) << QStringList{"abc", "a much longer line", "de", "fgh"}
                << batched;
        }
    }
    void keepsTheNewestLinesWithinTheCharacterLimit()
    {
        using namespace std::chrono_literals;
        QFETCH(int, lineLimit);
        QFETCH(qsizetype, characterLimit);
        QFETCH(QStringList, texts);
        QFETCH(bool, batched);
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setMaximumBlockCount(lineLimit);
        memo.setMaximumCharacterCount(characterLimit);
        memo.setBatchInterval(batched ? 1h : 0ms);
        ReferenceLog reference;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            memo.appendLine(texts[i]);
            reference.append(texts[i]);
            if (batched && i % 3 != 2)
                continue;
            memo.addWaitingLines();
            const QStringList expected = newestWithin(reference.lines(), lineLimit, characterLimit);
            QCOMPARE(linesOf(memo), expected);
            QCOMPARE(memo.toPlainText(), expected.join(QLatin1Char('\n')));
            QVERIFY(shown.showsTheEnd());
        }
    }

    void aCharacterLimitAppliesToTheTextThere()
    {
        Memo memo;
        memo.setPlainText(QStringLiteral("one\ntwo\nthree\nfour"));
        memo.setMaximumCharacterCount(11);
        QCOMPARE(memo.toPlainText(), QStringLiteral("three\nfour"));
        QVERIFY(!memo.document()->isUndoRedoEnabled()); // the history would keep what went
    }

    // Whatever way text of the user's comes into the memo, it lands after the lines that were
    // added before it, also those that still wait for their frame.
    void anEditLandsAfterTheWaitingLines_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed") << "typed";
        QTest::newRow("pasted with keys") << "keys";
        QTest::newRow("pasted from the context menu") << "menu";
        QTest::newRow("pasted with a middle click") << "middle";
        QTest::newRow("dropped") << "drop";
    }
    void anEditLandsAfterTheWaitingLines()
    {
        using namespace std::chrono_literals;
        QFETCH(QString, how);
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (how == QLatin1String("middle") && !clipboard->supportsSelection())
            QSKIP("this platform has no selection to paste with a middle click");
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setFocus();
        memo.setBatchInterval(1h);
        memo.appendLine(QStringLiteral("Receive>>>A"));
        memo.appendLine(QStringLiteral("Receive>>>B"));
        QVERIFY(memo.hasWaitingLines());
        QVERIFY(memo.textCursor().atEnd());
        const QString pasted = QStringLiteral("PASTE");
        clipboard->setText(pasted);
        if (clipboard->supportsSelection())
            clipboard->setText(pasted, QClipboard::Selection);
        // Below the last line shown: the end of the text the user sees.
        const QPoint belowTheText(20, memo.viewport()->height() - 5);

        if (how == QLatin1String("typed")) {
            QTest::keyClicks(&memo, pasted);
        } else if (how == QLatin1String("keys")) {
            QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        } else if (how == QLatin1String("menu")) {
            std::unique_ptr<QMenu> menu(memo.createStandardContextMenu());
            QAction *paste = nullptr;
            for (QAction *action : menu->actions())
                if (action->text().remove(QLatin1Char('&')).startsWith(QLatin1String("Paste")))
                    paste = action;
            QVERIFY(paste && paste->isEnabled());
            paste->trigger();
        } else if (how == QLatin1String("middle")) {
            QTest::mouseClick(memo.viewport(), Qt::MiddleButton, {}, belowTheText);
        } else {
            QVERIFY(dropText(memo, belowTheText, pasted));
        }
        QVERIFY(!memo.hasWaitingLines());
        QCOMPARE(linesOf(memo), (QStringList{"Receive>>>A", "Receive>>>BPASTE"}));

        // And lines that come after the edit go after it.
        memo.appendLine(QStringLiteral("Receive>>>C"));
        memo.addWaitingLines();
        QCOMPARE(linesOf(memo), (QStringList{"Receive>>>A", "Receive>>>BPASTE", "Receive>>>C"}));
    }

    // A paste or a drop adds no more than the character limit holds beside the text from the
    // start of the caret's line to the end: the newest characters of what was given, with the
    // caret after them; and the oldest lines go, as they go for added lines.
    void aPasteIsHeldToTheCharacterLimit_data()
    {
        QTest::addColumn<QString>("how");      // "keys" or "drop"
        QTest::addColumn<QString>("before");   // the memo's text
        QTest::addColumn<int>("caretAt");      // where the text goes, -1 for the end
        QTest::addColumn<QString>("given");    // on the clipboard, or dropped
        QTest::addColumn<QString>("expected"); // the memo's text after it
        QTest::addColumn<int>("caretAfter");
        QString digits; // 100 characters, no line break
        for (int i = 0; i < 10; ++i)
            digits += QStringLiteral("%1123456789").arg(i);
        QString lines; // 20 lines ending in CR LF, 8 characters each in the memo
        for (int i = 0; i < 20; ++i)
            lines += QStringLiteral("line %1\r\n").arg(i, 2, 10, QLatin1Char('0'));
        const QString twoLines = QStringLiteral("Receive>>>abc\nReceive>>>def");
        for (const QString &how : {QStringLiteral("keys"), QStringLiteral("drop")}) {
            const auto row = [&how](const char *name) {
                return &QTest::newRow(qPrintable(how + QLatin1Char(' ') + QLatin1String(name)));
            };
            *row("one long line into an empty memo")
                << how << QString() << -1 << digits << digits.right(40) << 40;
            *row("one long line after a line")
                << how << twoLines << -1 << digits
                << QStringLiteral("Receive>>>def") + digits.right(27) << 40;
            // The last 27 characters as given are three lines of nine, eight in the memo.
            *row("lines after a line")
                << how << QStringLiteral("Receive>>>abc") << -1 << lines
                << QStringLiteral("Receive>>>abcline 17\nline 18\nline 19\n") << 37;
            *row("one long line into the middle")
                << how << QStringLiteral("one\ntwo\nthree") << 4 << digits
                << digits.right(31) + QStringLiteral("two\nthree") << 31;
        }
    }
    void aPasteIsHeldToTheCharacterLimit()
    {
        QFETCH(QString, how);
        QFETCH(QString, before);
        QFETCH(int, caretAt);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QFETCH(int, caretAfter);
        ShownMemo shown;
        auto &memo = shown.memo;
        QVERIFY(shown.exposed());
        memo.setFocus();
        memo.setMaximumCharacterCount(40);
        memo.setPlainText(before);
        QTextCursor caret(memo.document());
        if (caretAt < 0)
            caret.movePosition(QTextCursor::End);
        else
            caret.setPosition(caretAt);
        memo.setTextCursor(caret);

        if (how == QLatin1String("keys")) {
            QGuiApplication::clipboard()->setText(given);
            QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
        } else {
            const QPoint at = memo.cursorRect(caret).center();
            QCOMPARE(memo.cursorForPosition(at).position(), caret.position());
            QVERIFY(dropText(memo, at, given));
        }
        QCOMPARE(memo.toPlainText(), expected);
        QCOMPARE(memo.textCursor().position(), caretAfter);
        QVERIFY(!memo.textCursor().hasSelection());
    }

    // A copy gives the selected text as the text itself reads, line breaks as line feeds.
    void aCopyIsTheSelectedText_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("all") << 0 << -1;
        QTest::newRow("across lines") << 3 << 17;
        QTest::newRow("within a line") << 1 << 3;
    }
    void aCopyIsTheSelectedText()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        Memo memo;
        for (const QString &text : {QStringLiteral("Receive>>>ab\r\n"), QStringLiteral("x\u00a0y"),
                                    QString::fromUtf16(u"a\u2028b")})
            memo.appendLine(text);
        QTextCursor selection(memo.document());
        selection.setPosition(from);
        if (to < 0)
            selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            selection.setPosition(to, QTextCursor::KeepAnchor);
        memo.setTextCursor(selection);
        QTextDocumentFragment reference(selection);
        memo.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), reference.toPlainText());
        // The plain text alone: no rich copy of the selection beside it.
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QVERIFY(copied);
        QVERIFY(!copied->hasHtml());
        QCOMPARE(copied->formats(), QStringList{QStringLiteral("text/plain")});
    }

    // A stamp goes with the first line of its text, lines in a batch or alone, and is
    // dropped with it, by the line limit or by the character limit; without times shown,
    // nothing is kept.
    void keepsEachLinesStampWithIt_data()
    {
        QTest::addColumn<bool>("batched");
        QTest::addColumn<bool>("timesShown");
        QTest::addColumn<int>("lineLimit");
        QTest::addColumn<int>("characterLimit");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"Ra@1", "typed", "Rb@2", "", "Rc@3"};
        QTest::newRow("one by one") << false << true << 0 << 0 << all;
        QTest::newRow("in a batch") << true << true << 0 << 0 << all;
        QTest::newRow("oldest dropped") << false << true << 3 << 0 << all.mid(2);
        QTest::newRow("batch, oldest dropped") << true << true << 3 << 0 << all.mid(2);
        // "Rb\n\nRc" is 6 characters, with "typed\n" in front 12.
        QTest::newRow("oldest dropped for characters") << false << true << 0 << 8 << all.mid(2);
        QTest::newRow("batch, oldest dropped for characters")
            << true << true << 0 << 8 << all.mid(2);
        QTest::newRow("times not shown")
            << true << false << 0 << 0 << QStringList{"Ra", "typed", "Rb", "", "Rc"};
    }
    void keepsEachLinesStampWithIt()
    {
        QFETCH(bool, batched);
        QFETCH(bool, timesShown);
        QFETCH(int, lineLimit);
        QFETCH(int, characterLimit);
        QFETCH(QStringList, expected);
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        Stamper stamper(memo);
        memo.setTimesShown(timesShown);
        memo.setMaximumBlockCount(lineLimit);
        memo.setMaximumCharacterCount(characterLimit);
        if (batched) {
            memo.setBatchInterval(std::chrono::hours(1));
            stamper.appendLine(QStringLiteral("first")); // goes in at once, and opens a batch
            memo.document()->clear();
        }
        for (const char *text : {"Ra", "typed", "Rb\r\n", "Rc"})
            stamper.appendLine(QString::fromLatin1(text));
        QCOMPARE(memo.hasWaitingLines(), batched);
        memo.addWaitingLines();
        QCOMPARE(stampedLinesOf(memo), expected);
    }

    void writesAStampAsTimeAndWait_data()
    {
        QTest::addColumn<std::optional<std::chrono::nanoseconds>>("wait");
        QTest::addColumn<QString>("expected");
        using namespace std::chrono_literals;
        QTest::newRow("no wait") << std::optional<std::chrono::nanoseconds>() << "13:20:01.123";
        QTest::newRow("milliseconds")
            << std::optional<std::chrono::nanoseconds>(12'345'678ns) << "13:20:01.123 +12.3 ms";
        QTest::newRow("under one")
            << std::optional<std::chrono::nanoseconds>(40'000ns) << "13:20:01.123 +0.0 ms";
        QTest::newRow("seconds") << std::optional<std::chrono::nanoseconds>(2'500'000'000ns)
                                 << "13:20:01.123 +2.500 s";
        QTest::newRow("just under a second")
            << std::optional<std::chrono::nanoseconds>(999'949'999ns) << "13:20:01.123 +999.9 ms";
        QTest::newRow("rounds up to a second")
            << std::optional<std::chrono::nanoseconds>(999'950'000ns) << "13:20:01.123 +1.000 s";
        QTest::newRow("minutes") << std::optional<std::chrono::nanoseconds>(754'000'600'000ns)
                                 << "13:20:01.123 +754.001 s";
    }
    void writesAStampAsTimeAndWait()
    {
        QFETCH(std::optional<std::chrono::nanoseconds>, wait);
        QFETCH(QString, expected);
        const QDateTime local(QDate(2026, 12, 16), QTime(13, 20, 1, 123));
        const toolkit::LineStamp stamp{std::chrono::system_clock::time_point(
                                           std::chrono::milliseconds(local.toMSecsSinceEpoch())) +
                                           std::chrono::microseconds(999),
                                       wait};
        QCOMPARE(Memo::stampText(stamp), expected);
    }

    // Stamps in turn, across the turn of a second and back, each with its own time of day.
    void writesEachStampWithItsOwnSecond()
    {
        const QDateTime local(QDate(2026, 12, 16), QTime(13, 20, 1, 999));
        const auto at = [&](int ms) {
            return toolkit::LineStamp{
                std::chrono::system_clock::time_point(
                    std::chrono::milliseconds(local.toMSecsSinceEpoch() + ms)),
                std::nullopt};
        };
        QCOMPARE(Memo::stampText(at(0)), QStringLiteral("13:20:01.999"));
        QCOMPARE(Memo::stampText(at(1)), QStringLiteral("13:20:02.000"));
        QCOMPARE(Memo::stampText(at(-999)), QStringLiteral("13:20:01.000"));
        QCOMPARE(Memo::stampText(at(3'600'000)), QStringLiteral("14:20:01.999"));
    }

    // Each stamp looks as Qt draws its text in a box as wide as the margin leaves it, at the
    // top of its line: the same glyphs in the same places, and one too wide is cut at the
    // box's edge.
    void drawsEachStampAsQtDrawsTextInABox()
    {
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        using namespace std::chrono_literals;
        const auto at = std::chrono::system_clock::now();
        memo.setTimesShown(true);
        memo.appendLine(QStringLiteral("R0"), toolkit::LineStamp{at, std::nullopt});
        memo.appendLine(QStringLiteral("typed"));
        memo.appendLine(QStringLiteral("R1"), toolkit::LineStamp{at + 1ms, 12'345'678ns});
        memo.appendLine(QStringLiteral("R2"), toolkit::LineStamp{at + 2s, 999'950'000ns});
        memo.appendLine(QStringLiteral("R3"), // wider than the box
                        toolkit::LineStamp{at + 3s, 754'000'600'000ns});
        auto *margin = memo.findChild<QWidget *>(QStringLiteral("timeMargin"));
        QVERIFY(margin);
        const QImage drawn = margin->grab().toImage();

        QImage expected(drawn.size(), drawn.format());
        expected.setDevicePixelRatio(drawn.devicePixelRatio());
        expected.fill(margin->palette().color(QPalette::Window));
        QPainter painter(&expected);
        painter.setFont(margin->font());
        painter.setPen(margin->palette().color(QPalette::PlaceholderText));
        const int padding = Memo::timeMarginPadding;
        int stamps = 0;
        for (QTextBlock b = memo.document()->firstBlock(); b.isValid(); b = b.next()) {
            const auto stamp = Memo::stampOf(b);
            if (!stamp)
                continue;
            ++stamps;
            painter.drawText(padding, qRound(shown.memo.blockGeometry(b).top()),
                             margin->width() - 2 * padding, margin->fontMetrics().height(),
                             Qt::AlignLeft | Qt::AlignTop, Memo::stampText(*stamp));
        }
        painter.end();
        QCOMPARE(stamps, 4);
        QCOMPARE(drawn, expected);
    }

    // The times are drawn beside their lines, outside the text: a copy of everything gives
    // the lines alone.
    void showsTimesBesideTheTextNotInIt()
    {
        ShownMemo shown;
        Memo &memo = shown.memo;
        QVERIFY(shown.exposed());
        Stamper stamper(memo);
        memo.setTimesShown(true);
        stamper.appendLine(QStringLiteral("Ra"));
        stamper.appendLine(QStringLiteral("typed"));
        stamper.appendLine(QStringLiteral("Rb"));
        auto *margin = memo.findChild<QWidget *>(QStringLiteral("timeMargin"));
        QVERIFY(margin);
        QVERIFY(margin->isVisible());
        QVERIFY(margin->width() > 0);
        QVERIFY(memo.viewport()->geometry().left() >= margin->geometry().right());

        // Ink in the rows of the stamped lines, none in the typed line's.
        const QImage picture = margin->grab().toImage();
        const auto inkIn = [&](const QTextBlock &block) {
            const QRectF rows = shown.memo.blockGeometry(block);
            const QRgb background = picture.pixel(0, int(rows.top()));
            for (int y = int(rows.top()); y < int(rows.bottom()) && y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    if (picture.pixel(x, y) != background)
                        return true;
            return false;
        };
        const QTextBlock first = memo.document()->firstBlock();
        QVERIFY(inkIn(first));
        QVERIFY(!inkIn(first.next()));
        QVERIFY(inkIn(first.next().next()));

        memo.selectAll();
        memo.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Ra\ntyped\nRb"));

        memo.setTimesShown(false);
        QVERIFY(!margin->isVisible());
        QCOMPARE(memo.viewport()->geometry().left(), memo.contentsRect().left());
    }
};

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
