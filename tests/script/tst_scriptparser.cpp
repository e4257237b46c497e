// SPDX-License-Identifier: GPL-3.0-or-later
// A script read into steps: each step, durations, nesting, and every problem with its line.
#include "script/Parser.h"

#include <QStringList>
#include <QTest>

using script::Step;

namespace {

// The steps as one line each: "3 send AT\r", "5 repeat 2 [6 expect ok 1000, 7 wait 250]".
QString outline(const script::Steps &steps)
{
    QStringList shown;
    for (const Step &step : steps) {
        // The number is the step's line in the script, counted from 1, so the rows also check that
        // lines which give no step are still counted.
        QString text = QString::number(step.line) + u' ';
        switch (step.kind) {
        case Step::Kind::Send:
            // The text is shown as the script wrote it, escapes unconverted. An empty message
            // leaves the blank after the word, which is why a row expects "2 send " before its
            // comma.
            text += QStringLiteral("send ") + step.text;
            break;
        case Step::Kind::Block:
            text += QStringLiteral("block ") + step.text;
            break;
        case Step::Kind::Expect:
            // The time is shown as a bare count of milliseconds: "within 2s" comes out as 2000.
            text +=
                QStringLiteral("expect %1 %2").arg(step.pattern.source()).arg(step.time.count());
            break;
        case Step::Kind::Wait:
            text += QStringLiteral("wait %1").arg(step.time.count());
            break;
        case Step::Kind::Repeat:
            // The nested steps go through this same function, so each level adds its own brackets.
            // The count is filled in first and the nested text last, so a percent sign in that
            // text is not taken for a place marker.
            text += QStringLiteral("repeat %1 [%2]").arg(step.count).arg(outline(step.steps));
            break;
        }
        shown << text;
    }
    return shown.join(QStringLiteral(", "));
}

QStringList problemsOf(const script::Parsed &parsed)
{
    QStringList shown;
    // The problems keep the order the parser gave them. Nothing is sorted here, so a row checks
    // the order too.
    for (const script::Problem &problem : parsed.problems)
        shown << QStringLiteral("%1: %2").arg(problem.line).arg(problem.reason);
    return shown;
}

// Both tests parse under this one set of rules, so a script means the same to the parser in either
// table.
const exchange::MessageRules scriptRules{exchange::LineEnd::None, true};

} // namespace

// Two data-driven tests share the helpers above: steps() takes scripts that must parse without a
// problem and compares their outline, and problems() compares the whole list of complaints. Qt
// Test pairs each with the _data function of its name and runs it once for each row.
class TestScriptParser : public QObject {
    Q_OBJECT

private slots:
    // The column names and types must match the QFETCH calls in steps(). In a script literal, \\r
    // reaches the parser as a backslash and an r, while \n really ends the line.
    void steps_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("steps");
        QTest::newRow("each step")
            << QByteArray("send AT\\r\nblock ab\nexpect OK\\r\\n within 250ms\nwait 2s\n")
            << "1 send AT\\r, 2 block ab, 3 expect OK\\r\\n 250, 4 wait 2000";
        QTest::newRow("expect without a time waits a second")
            << QByteArray("expect ^pong$") << "1 expect ^pong$ 1000";
        // Zero and 86400s are the ends of the range: 86400 times 1000 gives the 86400000 expected.
        // One second more is refused in the table of problems.
        QTest::newRow("durations") << QByteArray("wait 0ms\nwait 250ms\nwait 3s\nwait 86400s")
                                   << "1 wait 0, 2 wait 250, 3 wait 3000, 4 wait 86400000";
        QTest::newRow("comments, blank lines, indentation and CR LF")
            << QByteArray("# a comment\r\n\r\n   \t\r\n  send a  \r\n\t# another\n\texpect a\r\n")
            << "4 send a, 6 expect a 1000";
        // A # begins a comment only at the start of a line; after a step word it belongs to the
        // message. Blanks at the end of a line are dropped, so a message that ends in a space
        // writes it as \x20.
        QTest::newRow("a message keeps what it holds")
            << QByteArray("send a # b\nsend\nblock   \nsend \\x20x\\x20")
            << "1 send a # b, 2 send , 3 block , 4 send \\x20x\\x20";
        // Only the last "within" set off by blanks splits the line, so the first pattern is "a
        // within b". In the second script a bracket follows the word, so the whole text is the
        // pattern and the time falls back to 1000.
        QTest::newRow("the last within is the time")
            << QByteArray("expect a within b within 2s\nexpect within[ ]2s")
            << "1 expect a within b 2000, 2 expect within[ ]2s 1000";
        // An end makes no step but takes up a line: the gaps at 5 and 7 are the inner and the
        // outer end.
        QTest::newRow("nesting") << QByteArray("repeat 2\n  send a\n  repeat 3\n    expect a\n"
                                               "  end\n  wait 1ms\nend\nsend b")
                                 << "1 repeat 2 [2 send a, 3 repeat 3 [4 expect a 1000], "
                                    "6 wait 1], 8 send b";
        QTest::newRow("an empty script") << QByteArray("") << "";
        QTest::newRow("a 20-character message")
            << QByteArray("send   12345678901234567890  ") << "1 send   12345678901234567890";
        // The limit counts characters as typed: five escapes of four characters are exactly 20,
        // though they stand for five bytes.
        QTest::newRow("20 characters of escapes")
            << QByteArray("block \\x01\\x02\\x03\\x04\\x05") << "1 block \\x01\\x02\\x03\\x04\\x05";
        // The escape stays four characters of pattern text, while the raw bytes C3 A9 are decoded
        // as UTF-8 into the single character é.
        QTest::newRow("a pattern of bytes and characters")
            << QByteArray("expect \\xff.\xc3\xa9") << QStringLiteral("1 expect \\xff.\u00e9 1000");
    }
    // The problems are compared first: a failed QCOMPARE leaves the function, so a script that is
    // refused shows the parser's reasons instead of a difference in outlines.
    void steps()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, steps);
        const script::Parsed parsed = script::parseScript(script, scriptRules);
        QCOMPARE(problemsOf(parsed), QStringList());
        QCOMPARE(outline(parsed.steps), steps);
    }

    // Each row lists every problem its script must give, so one too many fails as surely as one
    // missing. The wording is compared exactly, and a changed message in the parser has to be
    // changed here too.
    void problems_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("problems");
        // Parsing goes on after a bad line, so both are reported. Step words are case-sensitive:
        // "Send" is unknown.
        QTest::newRow("an unknown step")
            << QByteArray("send a\nsned b\nSend c")
            << QStringList{"2: unknown step 'sned': a step is send, block, expect, wait, repeat "
                           "or end, and a comment begins with #",
                           "3: unknown step 'Send': a step is send, block, expect, wait, repeat "
                           "or end, and a comment begins with #"};
        QTest::newRow("a step word run into its text")
            << QByteArray("sendAT")
            << QStringList{"1: unknown step 'sendAT': a step is send, "
                           "block, expect, wait, repeat or end, and a "
                           "comment begins with #"};
        // The word ends at the blank, so y is not quoted. The escape byte is shown as the four
        // characters \x1b, not sent raw into the message.
        QTest::newRow("control characters in a word are escaped")
            << QByteArray("\x1b[2Jx y")
            << QStringList{"1: unknown step '\\x1b[2Jx': a step is "
                           "send, block, expect, wait, repeat or "
                           "end, and a comment begins with #"};
        // A duration is a whole number with ms or s right after it: no sign, fraction, inner blank
        // or other unit. What is quoted is all that follows the step word.
        QTest::newRow("bad durations")
            << QByteArray("wait\nwait 5\nwait 1.5s\nwait 2 s\nwait -1s\nwait 86401s\nwait 1m")
            << QStringList{
                   "1: wait takes a duration such as 250ms or 2s (up to 86400s), not ''",
                   "2: wait takes a duration such as 250ms or 2s (up to 86400s), not '5'",
                   "3: wait takes a duration such as 250ms or 2s (up to 86400s), not '1.5s'",
                   "4: wait takes a duration such as 250ms or 2s (up to 86400s), not '2 s'",
                   "5: wait takes a duration such as 250ms or 2s (up to 86400s), not '-1s'",
                   "6: wait takes a duration such as 250ms or 2s (up to 86400s), not '86401s'",
                   "7: wait takes a duration such as 250ms or 2s (up to 86400s), not '1m'"};
        // A "within" followed by something that is no duration is a problem; the line is not taken
        // as the longer pattern "ok within soon".
        QTest::newRow("a bad within")
            << QByteArray("expect ok within soon")
            << QStringList{"1: within takes a duration such as 250ms or 2s (up to 86400s), not "
                           "'soon'"};
        QTest::newRow("expect without a pattern")
            << QByteArray("expect\nexpect   \nexpect within 2s")
            << QStringList{"1: expect needs a pattern: expect PATTERN [within DURATION]",
                           "2: expect needs a pattern: expect PATTERN [within DURATION]",
                           "3: expect needs a pattern: expect PATTERN [within DURATION]"};
        // Positions count characters from 1, not bytes, and here both point just past the end:
        // "ok(" has three characters and gives 4, "é[" has two and gives 3.
        QTest::newRow("a pattern that is no regular expression")
            << QByteArray("expect ok(\nexpect \xc3\xa9[")
            << QStringList{"1: the pattern 'ok(' is not a regular expression: missing closing "
                           "parenthesis at character 4 of the pattern",
                           QStringLiteral("2: the pattern '\u00e9[' is not a regular expression: "
                                          "missing terminating ] for character class at "
                                          "character 3 of the pattern")};
        // A repeat with a bad count still opens its block; otherwise the end on the next line
        // would be reported as well.
        QTest::newRow("bad counts")
            << QByteArray("repeat\nend\nrepeat 0\nend\nrepeat 1000001\nend\nrepeat x\nend\n"
                          "repeat 2 times\nend")
            << QStringList{"1: repeat takes a count from 1 to 1000000, not ''",
                           "3: repeat takes a count from 1 to 1000000, not '0'",
                           "5: repeat takes a count from 1 to 1000000, not '1000001'",
                           "7: repeat takes a count from 1 to 1000000, not 'x'",
                           "9: repeat takes a count from 1 to 1000000, not '2 times'"};
        QTest::newRow("an end too many, and a word after end")
            << QByteArray("repeat 2\nsend a\nend now\nend")
            << QStringList{"3: end takes nothing after it, not 'now'",
                           "4: end without a repeat before it"};
        // Each open repeat is reported at its own line, outermost first, not at the end of the
        // script where the lack is found.
        QTest::newRow("repeats without their end, nested")
            << QByteArray("repeat 2\n  send a\n  repeat 3\n    send b\nsend c")
            << QStringList{"1: repeat without an end", "3: repeat without an end"};
        // The second message is six escapes of four characters, 24 as typed.
        QTest::newRow("a message over 20 characters")
            << QByteArray("send 123456789012345678901\nblock \\x00\\x01\\x02\\x03\\x04\\x05")
            << QStringList{"1: the message has 21 characters; a message holds at most 20, as "
                           "typed in the window",
                           "2: the message has 24 characters; a message holds at most 20, as "
                           "typed in the window"};
        // The position is counted within the message, not the line: in "AT\z" the backslash is
        // character 3. A lone backslash at the end has a wording of its own, without a position.
        QTest::newRow("bad escapes")
            << QByteArray("send AT\\z\nblock a\\x4\nsend b\\")
            << QStringList{"1: \"\\z\" at character 3 of the message is not an escape, so "
                           "nothing was sent: a backslash begins \\r, \\n, \\t, \\0, \\\\ or \\x "
                           "and two hex digits (\\x0D)",
                           "2: \"\\x4\" at character 2 of the message is not an escape, so "
                           "nothing was sent: a backslash begins \\r, \\n, \\t, \\0, \\\\ or \\x "
                           "and two hex digits (\\x0D)",
                           "3: The backslash that ends the message is not an escape, so nothing "
                           "was sent: a backslash begins \\r, \\n, \\t, \\0, \\\\ or \\x and two "
                           "hex digits (\\x0D)"};
        // FF can't occur in UTF-8, and C3 lacks the byte that must follow it. Each such line gives
        // this one problem, whatever its step word.
        QTest::newRow("a line that is not UTF-8")
            << QByteArray("send a\nsend \xff\nexpect \xc3")
            << QStringList{"2: the line is not UTF-8 text", "3: the line is not UTF-8 text"};
        QTest::newRow("problems in line order, good lines among them")
            << QByteArray("repeat 3\nwait 1h\nsend ok\nend\nfoo")
            << QStringList{"2: wait takes a duration such as 250ms or 2s (up to 86400s), not "
                           "'1h'",
                           "5: unknown step 'foo': a step is send, block, expect, wait, repeat or "
                           "end, and a comment begins with #"};
    }
    // Only the problems are compared; the steps returned beside them are not checked here.
    void problems()
    {
        QFETCH(QByteArray, script);
        QFETCH(QStringList, problems);
        QCOMPARE(problemsOf(script::parseScript(script, scriptRules)), problems);
    }
};

// This main makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestScriptParser)
#include "tst_scriptparser.moc"
