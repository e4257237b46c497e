// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Unit1_1.h"

#include <QLineEdit>
#include <QTest>

// Types `text` into the window's entry box, key by key, as a user would.
inline void typeMessage(TForm1 &form, const QString &text)
{
    form.Edit1->clear();
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, text);
    QCOMPARE(form.Edit1->text(), text);
}
