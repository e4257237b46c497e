// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/ErrorBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

using toolkit::ErrorBox;

// Shows real error boxes on the screen and checks how they lay out their text and what a copy
// takes from them. Each data row pairs a text with whether it should fit on one line, and sizes
// are read only after the box is exposed, when its layout is settled. The copy test sends the
// shortcut to the box itself and reads the result back through the system clipboard.
class TestErrorBox : public QObject {
    Q_OBJECT

private slots:
    void textWrapsAndTheBoxStaysWithinHalfTheScreen_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("oneLine");
        QTest::newRow("short") << "Port already open: COM2 (/dev/ttyUSB0)." << true;
        QTest::newRow("a 300-character name")
            << "Cannot open COM2 (/dev/" + QString(300, u'u') +
                   "): the device name is too long, so no such device exists."
            << false;
        QTest::newRow("a 5,000-character path")
            << "Cannot open COM2 (/dev" + QStringLiteral("/serial-by").repeated(500) +
                   "): the device does not exist."
            << false;
        QTest::newRow("several lines, markup and blanks kept")
            << "Exception in module serialtry.\n<b>not bold</b>  &amp;  two blanks." << false;
    }
    void textWrapsAndTheBoxStaysWithinHalfTheScreen()
    {
        QFETCH(QString, text);
        QFETCH(bool, oneLine);
        ErrorBox box(QStringLiteral("Serialtry"), text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

        QCOMPARE(box.windowTitle(), QStringLiteral("Serialtry"));
        const auto *view = box.findChild<QTextEdit *>();
        QVERIFY(view);
        // Equal plain text shows that markup is taken literally: read as rich text, the third row
        // would lose its tags and one of its two blanks.
        QCOMPARE(view->toPlainText(), text);
        QVERIFY2(box.width() <= ErrorBox::widthLimit(screen.width()),
                 qPrintable(QStringLiteral("%1 px wide").arg(box.width())));
        // Checked apart from widthLimit(), so a limit that grew past half the screen would not
        // pass along with the box.
        QVERIFY(box.width() <= screen.width() / 2);
        // Every line fits the view's width; what does not fit its height scrolls.
        const QTextDocument *document = view->document();
        QVERIFY(document->idealWidth() <= view->viewport()->width());
        const bool scrolls = view->verticalScrollBar()->isVisible();
        QVERIFY(scrolls || document->size().height() <= view->viewport()->height());
        int lines = 0;
        // Counts laid-out lines, not blocks: the 300-character name is one block that wraps into
        // several lines, while the text with a line feed has two blocks and so at least two lines.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            lines += block.layout()->lineCount();
        QCOMPARE(lines <= 1, oneLine);
    }

    void copyTakesTheWholeText()
    {
        const QString text =
            "Cannot open COM2 (/dev/" + QString(300, u'v') + "): the device does not exist.";
        ErrorBox box(QStringLiteral("Serialtry"), text);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Cleared first, so that text left from before cannot satisfy the comparison.
        QGuiApplication::clipboard()->clear();
        QTest::keySequence(&box, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }
};

QTEST_MAIN(TestErrorBox)
#include "tst_errorbox.moc"
