#pragma once

// The base of every screen: a widget with a name that the screen manager shows by that name.
// on_enter runs when the screen has become the current screen, after the transition ended.
//
//   class LoginScreen : public screens::Screen {
//   public:
//       LoginScreen() : Screen("login_screen") {}
//       void on_enter() override { ... }
//   };

#include <QString>
#include <QWidget>

namespace screens {

class Screen : public QWidget {
    Q_OBJECT
public:
    explicit Screen(const QString& name = {}, QWidget* parent = nullptr);

    // The name is the objectName as well.
    QString name() const { return objectName(); }
    void set_name(const QString& name) { setObjectName(name); }

    // Entry handler; the base does nothing.
    virtual void on_enter();
};

} // namespace screens
