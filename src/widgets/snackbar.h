#pragma once

// A one-line message at the bottom of the window for a few seconds (objectName "snackbar").
// A new snackbar replaces the one still shown in the same window.
//
//   widgets::show_snackbar(window(), "Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung.");
//   // tests: window->findChild<QLabel*>("snackbar")->text()

#include <QLabel>

namespace widgets {

constexpr int snackbar_duration_ms = 3000;

class Snackbar : public QLabel {
    Q_OBJECT
public:
    Snackbar(const QString& text, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};

// window: the top-level window; null takes default_window(). Returns the snackbar (it deletes
// itself after duration_ms).
Snackbar* show_snackbar(QWidget* window, const QString& text, int duration_ms = snackbar_duration_ms);

} // namespace widgets
