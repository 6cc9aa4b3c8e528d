#pragma once

// Standard output of the code under test, line by line, and typing into a widget key by key.
//
//   testsupport::StdoutCapture out;
//   ...;
//   auto lines = out.lines();   // ends the capture
//   testsupport::type_into(field, "Müller");

#include <QString>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        ::testing::internal::CaptureStdout();
    }
    ~StdoutCapture()
    {
        if (active_)
            ::testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::vector<std::string> lines()
    {
        std::fflush(stdout);
        active_ = false;
        std::istringstream in(::testing::internal::GetCapturedStdout());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

private:
    bool active_ = true;
};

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
