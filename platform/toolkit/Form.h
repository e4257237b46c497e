// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace toolkit {

// Base of a window whose controls come from a .ui description. After setupUi() the derived
// form calls bindHandlers(): every child carrying a dynamic property named "On<Event>" (for
// example OnClick = "Button1Click", OnComm = "Comm1Comm") is connected to the form's slot of
// that name, which takes the sender as its one argument (QObject *). OnClick binds to a
// button's clicked signal; any other On<Event> binds to the child's signal of that very name.
// An error that escapes a handler goes to the application's default error report and the
// event loop goes on. A name with no matching slot or signal throws automation::Error.
//
// A form that is a window never grows past the desktop it is shown on, whatever size was
// asked for (-geometry 99999x99999 on the command line), and is shown on the screen: a place
// and size that would put it (or part of it) off the screen's free area are brought within it
// (-geometry 99999x99999+99999+99999).
//
// Children with the dynamic property Align = "alBottom" are kept on the bottom edge across
// the full width; every other child keeps its place and size when the window is resized.
class Form : public QWidget {
    Q_OBJECT

public:
    explicit Form(QWidget *parent = nullptr);

protected:
    void bindHandlers();
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepOnScreen();
    void bindHandler(QObject *child, const QByteArray &event, const QString &handler);
    void invokeHandler(int methodIndex, QObject *sender);
    void alignChildren();
    QString describeForm() const;

    // Parent of the objects that carry events to handlers; replaced on each bindHandlers(),
    // which drops the earlier bindings with it.
    QObject *m_bindings = nullptr;
};

} // namespace toolkit
