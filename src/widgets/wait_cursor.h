#pragma once

// The wait cursor for as long as the interface is held up by a blocking step (a web request).
//
//   { widgets::WaitCursor wait; answer = client.post(...); }

#include <QGuiApplication>

namespace widgets {

class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace widgets
