#pragma once

// The one screen manager of the application and the configuration it reads once.
//
//   auto& sm = screens::shared_sm();          // == screens::SharedScreenManager::instance()
//   sm.add_widget(login_screen);            // registered under login_screen->name()
//   sm.set_current("main_screen");          // slides, then runs on_enter of the new screen
//   sm.current();                           // "main_screen" (already during the slide)
//   sm.get_screen("main_screen");           // Screen* or null
//   sm.has_screen("statistik_screen");
//   sm.set_transition({screens::SlideTransition::Direction::right});  // kept for later switches
//   screens::SharedScreenManager::set_animations_enabled(false);      // tests: switch at once
//
// "Constructing" the manager always yields the same object: there is no public constructor, and
// instance() creates it on its first call. The first call also parses "config.ini" into
// sharedscreen::config(), once per process. The manager is the application's root widget: the
// window embeds it (and may own it); nothing else deletes it.

#include "screens/screen.h"

#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QStringList>

class QParallelAnimationGroup;

namespace core {
class IniConfig;
}

namespace screens {

struct SlideTransition {
    enum class Direction { left, right, up, down };
    Direction direction = Direction::left;
    int duration_ms = 400;
};

class SharedScreenManager : public QStackedWidget {
    Q_OBJECT
public:
    static SharedScreenManager& instance();

    // Registers the screen under its name. The first screen becomes current at once and its
    // on_enter runs; later ones do not change the current screen.
    void add_widget(Screen* screen);
    void add_screen(Screen* screen) { add_widget(screen); }
    // Takes the screen out again (the caller owns it afterwards); the current one cannot be removed.
    bool remove_widget(Screen* screen);

    // The current screen's name (empty before the first registration).
    QString current() const { return current_; }
    Screen* current_screen() const;
    // Switches with the transition and runs on_enter of the new screen after it; the current
    // name changes at once. The current name again: nothing happens. An unknown name: a console
    // line, no switch, false.
    bool set_current(const QString& name);

    Screen* get_screen(const QString& name) const;
    bool has_screen(const QString& name) const;
    QStringList screen_names() const;

    const SlideTransition& transition() const { return transition_; }
    void set_transition(const SlideTransition& transition) { transition_ = transition; }

    // Off: switches happen at once and on_enter runs before set_current returns.
    static void set_animations_enabled(bool on);
    static bool animations_enabled();
    // True while a slide runs.
    bool in_transition() const;

signals:
    void current_changed(const QString& name);

private:
    SharedScreenManager();
    void finish_transition();
    void enter(Screen* screen);

    QString current_;
    SlideTransition transition_;
    QPointer<QParallelAnimationGroup> animation_;
    QPointer<Screen> sliding_in_, sliding_out_;
};

SharedScreenManager& shared_sm();

namespace sharedscreen {

// The configuration parsed from "config.ini" at the first use of the manager; a missing file
// gives no sections. Nothing re-reads it.
core::IniConfig& config();
// Parses "config.ini" again as at a new start of the program (tests use this).
void load_config();

} // namespace sharedscreen

} // namespace screens
