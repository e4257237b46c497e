// SPDX-License-Identifier: GPL-3.0-or-later
#include "Beeper.h"
#include "toolkit/Application.h"
#include "toolkit/Form.h"
#include "toolkit/StatusBar.h"
#include "ui_BindingForm.h"

#include "automation/Error.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Drives a small form with clicks, signals, moves and resizes, and checks how it binds handlers
// named in its children's properties, reports what handlers throw, aligns children to its bottom
// edge and keeps its window on the screen. The form's handlers append their name and sender to a
// list, and an error reporter installed for each test collects captions and texts; the tests
// compare both lists with what they expect. A form takes its children from the .ui file and binds
// them at once, or starts empty, and then the test must add children and set their properties
// before it binds.
enum class Failure { AutomationError, StdError, NonStdException };

struct Report {
    QString caption;
    QString text;
};

// A form whose handlers write down who called them.
class BindingForm : public toolkit::Form {
    Q_OBJECT

public:
    // Without the .ui the form starts empty and the test adds the children it needs.
    explicit BindingForm(bool fromUi = true)
    {
        if (fromUi) {
            m_ui.setupUi(this);
            bindHandlers();
        } else {
            // The expected messages of refused bindings begin with this name, as in "Form1:
            // Child1.OnClick names ...".
            setObjectName(QStringLiteral("Form1"));
        }
    }

    // Lets a test bind at a moment of its choosing: after adding children to an empty form, or a
    // second time on a form that the constructor has already bound.
    void bind() { bindHandlers(); }

    Ui::BindingForm m_ui;
    QStringList m_calls;
    Failure m_failure = Failure::AutomationError;

public slots:
    void Button1Click(QObject *Sender) { record("Button1Click", Sender); }
    void BeepHandler(QObject *Sender) { record("BeepHandler", Sender); }
    // Records the call before throwing, so a test can tell a handler that ran and failed from one
    // that never ran.
    void FailingClick(QObject *Sender)
    {
        record("FailingClick", Sender);
        switch (m_failure) {
        case Failure::AutomationError:
            throw automation::Error(QStringLiteral("Port /dev/ttyS1 is busy"));
        case Failure::StdError:
            throw std::runtime_error("Device disconnected!");
        case Failure::NonStdException:
            throw 42;
        }
    }
    // Takes an int instead of a sender, so a binding can name a slot that exists but has the wrong
    // arguments.
    void Changed(int) { m_calls.append(QStringLiteral("Changed")); }

signals:
    // Has the arguments of a handler but is a signal, so a binding that names it must be refused
    // although the name and signature match.
    void Notify(QObject *Sender);

private:
    // Writes a call as handler(sender), for example "Button1Click(Button2)", which shows who
    // called even when two buttons share one handler.
    void record(const char *handler, QObject *sender)
    {
        m_calls.append(QStringLiteral("%1(%2)").arg(QLatin1String(handler),
                                                    sender ? sender->objectName() : "null"));
    }
};

} // namespace

Q_DECLARE_METATYPE(Failure)

class TestForm : public QObject {
    Q_OBJECT

private:
    QList<Report> m_reports;

private slots:
    // Qt Test runs this before every test function and every data row, so the report counts in the
    // tests start from zero.
    void init()
    {
        m_reports.clear();
        toolkit::Application::setErrorReporter([this](const QString &caption, const QString &text) {
            m_reports.append({caption, text});
        });
    }

    // Takes away the reporter that captured this, so that it cannot be called once the test object
    // is gone.
    void cleanup() { toolkit::Application::setErrorReporter({}); }

    void clickRunsTheNamedHandlerWithItsSender_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("own handler") << "Button1" << QStringList{"Button1Click(Button1)"};
        QTest::newRow("shared handler") << "Button2" << QStringList{"Button1Click(Button2)"};
        QTest::newRow("no handler") << "Button4" << QStringList{};
    }

    void clickRunsTheNamedHandlerWithItsSender()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, calls);
        BindingForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *target = form.findChild<QPushButton *>(button);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        QCOMPARE(form.m_calls, calls);
        QVERIFY(m_reports.isEmpty());
    }

    void namedSignalRunsTheHandlerWithItsSender()
    {
        BindingForm form;
        emit form.m_ui.Beeper1->OnBeep();
        // OnTick carries an argument, unlike OnBeep, and must add no call: the list holds the beep
        // alone.
        emit form.m_ui.Beeper1->OnTick(3);
        QCOMPARE(form.m_calls, QStringList{"BeepHandler(Beeper1)"});
    }

    void bindingAgainReplacesTheEarlierBindings()
    {
        BindingForm form;
        // The constructor has bound this form once already. If the new connections were added to
        // the old ones, each handler would be listed twice below.
        form.bind();
        form.m_ui.Button1->click();
        emit form.m_ui.Beeper1->OnBeep();
        QCOMPARE(form.m_calls, (QStringList{"Button1Click(Button1)", "BeepHandler(Beeper1)"}));
    }

    void failingHandlerIsReportedAndTheFormGoesOn_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("text");
        // The thrown text has no full stop and the report adds one, while the "Device
        // disconnected!" of the next row already ends in a mark and stays as it is. An exception
        // with no text is reported by its type, here int.
        QTest::newRow("automation error")
            << Failure::AutomationError << QStringLiteral("Port /dev/ttyS1 is busy.");
        QTest::newRow("standard exception")
            << Failure::StdError << QStringLiteral("Device disconnected!");
        QTest::newRow("anything else")
            << Failure::NonStdException << QStringLiteral("Unexpected exception of type int.");
    }

    void failingHandlerIsReportedAndTheFormGoesOn()
    {
        QFETCH(Failure, failure);
        QFETCH(QString, text);
        BindingForm form;
        form.m_failure = failure;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QTest::mouseClick(form.m_ui.Button3, Qt::LeftButton);
        QCOMPARE(m_reports.size(), 1);
        QCOMPARE(m_reports[0].caption, QStringLiteral("tst_form"));
        QCOMPARE(m_reports[0].text, text);

        // A handler that threw must stay bound and leave the others working: two failing clicks
        // give two reports, and the click on Button1 adds a call but no report.
        QTest::mouseClick(form.m_ui.Button3, Qt::LeftButton);
        QTest::mouseClick(form.m_ui.Button1, Qt::LeftButton);
        QCOMPARE(m_reports.size(), 2);
        QCOMPARE(form.m_calls, (QStringList{"FailingClick(Button3)", "FailingClick(Button3)",
                                            "Button1Click(Button1)"}));
    }

    void badBindingIsRefusedNamingIt_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<QString>("handler");
        // The exact message of the refusal, or empty when the property is to be passed over
        // without an error.
        QTest::addColumn<QString>("error");

        QTest::newRow("unknown handler")
            << "button" << QByteArray("OnClick") << "Button9Click"
            << "Form1: Child1.OnClick names Button9Click, which BindingForm does not have";
        QTest::newRow("handler with other arguments")
            << "beeper" << QByteArray("OnBeep") << "Changed"
            << "Form1: Child1.OnBeep names Changed, which BindingForm does not have";
        QTest::newRow("signal as handler")
            << "beeper" << QByteArray("OnBeep") << "Notify"
            << "Form1: Child1.OnBeep names Notify, which BindingForm does not have";
        // This row and the next two name a handler that exists, so only the event can be the
        // reason for the refusal.
        QTest::newRow("unknown event")
            << "button" << QByteArray("OnPress") << "Button1Click"
            << "Form1: Child1.OnPress names Button1Click, but QPushButton has no event OnPress";
        QTest::newRow("signal with an argument")
            << "beeper" << QByteArray("OnTick") << "Button1Click"
            << "Form1: Child1.OnTick names Button1Click, but Beeper has no event OnTick";
        QTest::newRow("click on no button")
            << "label" << QByteArray("OnClick") << "Button1Click"
            << "Form1: Child1.OnClick names Button1Click, but QLabel has no event OnClick";
        // The rows for names that are no events use a handler that does not exist, so taking such
        // a property for an event would raise an error and fail the row.
        QTest::newRow("lower case after On is no event")
            << "button" << QByteArray("Onclick") << "Button9Click" << QString();
        QTest::newRow("On alone is no event")
            << "button" << QByteArray("On") << "Button9Click" << QString();
        QTest::newRow("no On prefix")
            << "button" << QByteArray("Once") << "Button9Click" << QString();
        QTest::newRow("no handler named") << "button" << QByteArray("OnClick") << "" << QString();
    }

    void badBindingIsRefusedNamingIt()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, event);
        QFETCH(QString, handler);
        QFETCH(QString, error);

        BindingForm form(false);
        QWidget *child = nullptr;
        if (kind == "button")
            child = new QPushButton(&form);
        else if (kind == "beeper")
            child = new Beeper(&form);
        else
            child = new QLabel(&form);
        child->setObjectName(QStringLiteral("Child1"));
        // The classes declare no such property, so Qt stores it as a dynamic one on the child. It
        // has to be there before bind() runs.
        child->setProperty(event.constData(), handler);

        // Both outcomes are checked: a binding that goes through must have expected no error, and
        // one that throws must give the expected text, which also fails a row that expected none.
        try {
            form.bind();
            QVERIFY2(error.isEmpty(), "the binding was accepted");
        } catch (const automation::Error &e) {
            QCOMPARE(e.text(), error);
        }
        // Whether the binding was refused or passed over, a click must reach no handler. The cast
        // gives null for the beeper and the label, which are not clicked.
        if (auto *button = qobject_cast<QPushButton *>(child))
            button->click();
        QCOMPARE(form.m_calls, QStringList{});
    }

    void bottomAlignedChildrenFollowTheWindow_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("larger") << QSize(500, 350);
        QTest::newRow("smaller") << QSize(220, 120);
    }

    void bottomAlignedChildrenFollowTheWindow()
    {
        QFETCH(QSize, size);
        BindingForm form;
        // Aligned once when bound, before the window is ever shown or resized.
        QCOMPARE(form.m_ui.StatusBar1->geometry(), QRect(0, 281, 400, 19));

        // Stacks on top of the status bar: the bar starts at 281, so a height of 30 puts this
        // child at 251. Only the height of the geometry set here survives; the position and width
        // come from the alignment.
        auto *lower = new QWidget(&form);
        lower->setProperty("Align", QStringLiteral("alBottom"));
        lower->setGeometry(5, 5, 10, 30);
        form.bind();
        QCOMPARE(lower->geometry(), QRect(0, 251, 400, 30));

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.resize(size);
        // The window system may apply a new size later, so the size and the alignment that follows
        // it are waited for. At 500 by 350 the bar goes to 331 and the child above it to 301.
        QTRY_COMPARE(form.size(), size);
        QTRY_COMPARE(form.m_ui.StatusBar1->geometry(),
                     QRect(0, size.height() - 19, size.width(), 19));
        QCOMPARE(lower->geometry(), QRect(0, size.height() - 49, size.width(), 30));
        // Children without an alignment keep their place and size whatever the window does.
        QCOMPARE(form.m_ui.Button1->geometry(), QRect(10, 10, 75, 25));
        QCOMPARE(form.m_ui.Beeper1->geometry(), QRect(200, 10, 32, 32));
    }

    // A size asked for before the window shows (as -geometry asks for one) stays within the
    // desktop of its screen, however large it was.
    void aShownWindowStaysWithinItsDesktop()
    {
        BindingForm form;
        form.resize(99999, 99999);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QSize desktop = form.screen()->availableVirtualSize();
        QVERIFY2(form.width() <= desktop.width() && form.height() <= desktop.height(),
                 qPrintable(QStringLiteral("%1x%2 on a desktop of %3x%4")
                                .arg(form.width())
                                .arg(form.height())
                                .arg(desktop.width())
                                .arg(desktop.height())));
        // Smaller sizes are the user's to choose.
        form.resize(300, 200);
        QTRY_COMPARE(form.size(), QSize(300, 200));
    }

    // A place asked for before the window shows (as -geometry asks for one) that would put the
    // window off its screen is brought onto the screen's free area, frame and all.
    void aShownWindowIsOnTheScreen_data()
    {
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<QSize>("size");
        QTest::newRow("far below and right") << QPoint(99999, 99999) << QSize(300, 200);
        QTest::newRow("far above and left") << QPoint(-99999, -99999) << QSize(300, 200);
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        // Starts 100 pixels left of the last free column, so a window 300 wide would hang about
        // 200 pixels over the edge.
        QTest::newRow("across the right edge")
            << QPoint(free.right() - 100, 100) << QSize(300, 200);
        // Moving alone cannot bring this one in: its size has to shrink as well before the whole
        // frame fits.
        QTest::newRow("larger than the screen, far off")
            << QPoint(99999, 99999) << QSize(99999, 99999);
    }
    void aShownWindowIsOnTheScreen()
    {
        QFETCH(QPoint, place);
        QFETCH(QSize, size);
        BindingForm form;
        const QRect free = form.screen()->availableGeometry();
        form.resize(size);
        form.move(place);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Compares the frame, not just the contents, so a title bar or border outside the free
        // area fails too. The frame can change after the window is exposed, hence the retries.
        QTRY_VERIFY2(free.contains(form.frameGeometry()),
                     qPrintable(QStringLiteral("%1,%2 %3x%4 on %5,%6 %7x%8")
                                    .arg(form.frameGeometry().x())
                                    .arg(form.frameGeometry().y())
                                    .arg(form.frameGeometry().width())
                                    .arg(form.frameGeometry().height())
                                    .arg(free.x())
                                    .arg(free.y())
                                    .arg(free.width())
                                    .arg(free.height())));
    }

    // A place on the screen is the user's to choose.
    void aPlaceOnTheScreenIsKept()
    {
        BindingForm form;
        form.resize(300, 200);
        form.move(50, 40);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.pos(), QPoint(50, 40));
        QCOMPARE(form.size(), QSize(300, 200));
    }
};

// Written out because the tests need toolkit::Application as their application object. It is
// created before the test object and so outlives it, and the exit code is nonzero when a test
// fails.
int main(int argc, char **argv)
{
    toolkit::Application app(argc, argv);
    TestForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form.moc"
