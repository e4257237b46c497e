// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RecordingControl.h"
#include "Unit1_1.h"
#include "toolkit/Application.h"

#include <QStringList>

#include <memory>

// A main window whose serial control is a RecordingControl, with the error reports it would
// show collected instead of shown.
class FormFixture {
public:
    struct Report {
        QString caption;
        QString text;
    };

    FormFixture()
    {
        RecordingControl::install(serial::commControlClassId);
        toolkit::Application::setErrorReporter([this](const QString &caption, const QString &text) {
            reports.append({caption, text});
        });
        form = std::make_unique<TForm1>();
        form->Comm1->control(); // brought up, as on its first use in the program
        comm = RecordingControl::last();
        comm->preset(serial::dispid::PortOpen, automation::Variant::fromBool(false));
        comm->clearLog();
    }

    ~FormFixture()
    {
        form.reset();
        toolkit::Application::setErrorReporter({});
        RecordingControl::uninstall(serial::commControlClassId);
    }

    FormFixture(const FormFixture &) = delete;
    FormFixture &operator=(const FormFixture &) = delete;

    QString panel(int index) const { return form->StatusBar1->panelText(index); }

    std::unique_ptr<TForm1> form;
    RecordingControl *comm = nullptr;
    QList<Report> reports;
};
