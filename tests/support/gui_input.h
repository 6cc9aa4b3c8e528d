#pragma once

// Typing into a widget key by key, as a clerk does, umlauts included.
//
//   testsupport::type_into(field, "Müller");

#include <QString>
#include <QTest>
#include <QWidget>

namespace testsupport {

inline void type_into(QWidget* field, const QString& text)
{
    field->setFocus();
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(field, c.toLatin1());
        else
            // QTest knows only ASCII key names; an umlaut comes with its own key and text
            QTest::sendKeyEvent(QTest::Click, field, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c), Qt::NoModifier);
    }
}

} // namespace testsupport
