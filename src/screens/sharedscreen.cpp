/*
 * Keeps one stack of named screens and one parsed configuration for the process, both held in a
 * function-local state. A switch sets the current name and emits current_changed first; the
 * stack's own current widget and the entry handler follow, either at once or when the slide ends.
 * Until then the animation and the two sliding screens are kept in members, and finish_transition
 * is the one place that clears them. Adding the first screen and removing the current one also
 * lead to an entry handler.
 */
#include "screens/sharedscreen.h"

#include "core/config.h"
#include "core/console.h"

#include <QParallelAnimationGroup>
#include <QPropertyAnimation>

#include <optional>

namespace screens {

namespace {

// The unit's own state: the manager and the configuration read once.
struct UnitState {
    // A QPointer turns null when the window that owns the manager deletes it, so instance() can
    // tell and build a new one.
    QPointer<SharedScreenManager> manager;
    // Empty until the first load; it outlives the manager, so a second manager does not parse the
    // file again.
    std::optional<core::IniConfig> config;
};

UnitState& unit()
{
    // Built on the first call, so it does not depend on the initialization order of other globals.
    static UnitState state;
    return state;
}

bool animations_on = true;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

SharedScreenManager::SharedScreenManager()
{
    setObjectName(QStringLiteral("shared_sm"));
}

SharedScreenManager& SharedScreenManager::instance()
{
    UnitState& state = unit();
    if (!state.manager) {
        state.manager = new SharedScreenManager();
        if (!state.config)
            sharedscreen::load_config();
    }
    return *state.manager;
}

SharedScreenManager& shared_sm()
{
    return SharedScreenManager::instance();
}

void SharedScreenManager::add_widget(Screen* screen)
{
    if (!screen || indexOf(screen) >= 0)
        return;
    addWidget(screen);
    // An empty current name marks that no screen has been entered yet. Null and already added
    // screens were turned away above, so adding one twice does not enter it twice.
    if (current_.isEmpty()) {
        current_ = screen->name();
        setCurrentWidget(screen);
        emit current_changed(current_);
        enter(screen);
    }
}

bool SharedScreenManager::remove_widget(Screen* screen)
{
    if (!screen || indexOf(screen) < 0)
        return false;
    // The animation must not go on moving a screen that has left the stack. Ending it runs the
    // entry handler of the incoming screen first.
    if (screen == sliding_in_ || screen == sliding_out_)
        finish_transition();
    // Worked out before removeWidget, which makes the stack choose another current widget.
    const bool was_current = screen->name() == current_ && currentWidget() == screen;
    removeWidget(screen);
    // removeWidget leaves the screen a child of the stack; without a parent it belongs to the
    // caller.
    screen->setParent(nullptr);
    if (was_current) {
        current_.clear();
        // The stack has already picked a replacement; it is announced and entered like a normal
        // switch. With no screen left the name stays empty.
        if (auto* next = qobject_cast<Screen*>(currentWidget())) {
            current_ = next->name();
            emit current_changed(current_);
            enter(next);
        } else {
            emit current_changed(current_);
        }
    }
    return true;
}

Screen* SharedScreenManager::current_screen() const
{
    // Looked up by name, so during a slide this is the incoming screen, while currentWidget() is
    // still the outgoing one.
    return get_screen(current_);
}

Screen* SharedScreenManager::get_screen(const QString& name) const
{
    if (name.isEmpty())
        return nullptr;
    // Names are read live from the screens; if two share a name, the one earlier in the stack is
    // found.
    for (int i = 0; i < count(); ++i) {
        auto* screen = qobject_cast<Screen*>(widget(i));
        if (screen && screen->name() == name)
            return screen;
    }
    return nullptr;
}

bool SharedScreenManager::has_screen(const QString& name) const
{
    return get_screen(name) != nullptr;
}

QStringList SharedScreenManager::screen_names() const
{
    QStringList names;
    for (int i = 0; i < count(); ++i) {
        if (auto* screen = qobject_cast<Screen*>(widget(i)))
            names.append(screen->name());
    }
    return names;
}

void SharedScreenManager::set_animations_enabled(bool on)
{
    animations_on = on;
}

bool SharedScreenManager::animations_enabled()
{
    return animations_on;
}

bool SharedScreenManager::in_transition() const
{
    return animation_ != nullptr;
}

bool SharedScreenManager::set_current(const QString& name)
{
    // Also true while the slide to this screen is still running, which then goes on undisturbed.
    if (name == current_)
        return true;
    Screen* next = get_screen(name);
    if (!next) {
        core::console::line("Kein Screen mit dem Namen " + utf8(name) + " vorhanden.");
        return false;
    }
    // A slide still running ends first, with its entry handler.
    finish_transition();
    Screen* previous = qobject_cast<Screen*>(currentWidget());
    current_ = name;
    emit current_changed(current_);

    // Without a visible stack, a previous screen or a positive duration there is nothing to
    // animate, so the entry handler runs before the return.
    if (!animations_on || !previous || previous == next || !isVisible() || transition_.duration_ms <= 0) {
        setCurrentWidget(next);
        enter(next);
        return true;
    }

    // offset is where the incoming screen starts, relative to its final place. In an area 800
    // wide, direction left starts it at x = 800 and moves it to 0, while the outgoing one goes
    // from 0 to -800.
    const QRect area = contentsRect();
    QPoint offset;
    switch (transition_.direction) {
    case SlideTransition::Direction::left:
        offset = QPoint(area.width(), 0);
        break;
    case SlideTransition::Direction::right:
        offset = QPoint(-area.width(), 0);
        break;
    case SlideTransition::Direction::up:
        offset = QPoint(0, area.height());
        break;
    case SlideTransition::Direction::down:
        offset = QPoint(0, -area.height());
        break;
    }
    next->setGeometry(area.translated(offset));
    // The stack keeps pages other than its current one hidden, so the incoming screen is shown by
    // hand for the slide.
    next->show();
    next->raise();

    auto* group = new QParallelAnimationGroup(this);
    auto* out = new QPropertyAnimation(previous, "pos", group);
    out->setDuration(transition_.duration_ms);
    out->setStartValue(area.topLeft());
    out->setEndValue(area.topLeft() - offset);
    // Both movements share duration and curve, so the edges of the two screens stay together.
    out->setEasingCurve(QEasingCurve::OutQuad);
    auto* in = new QPropertyAnimation(next, "pos", group);
    in->setDuration(transition_.duration_ms);
    in->setStartValue(area.topLeft() + offset);
    in->setEndValue(area.topLeft());
    in->setEasingCurve(QEasingCurve::OutQuad);
    group->addAnimation(out);
    group->addAnimation(in);

    animation_ = group;
    sliding_in_ = next;
    sliding_out_ = previous;
    connect(group, &QAbstractAnimation::finished, this, &SharedScreenManager::finish_transition);
    group->start();
    return true;
}

// Ends a slide, whether it ran out or is cut short by a switch or a removal; without a slide it
// does nothing.
void SharedScreenManager::finish_transition()
{
    if (!animation_)
        return;
    QParallelAnimationGroup* group = animation_;
    // Cleared and disconnected before stop(), so that stopping cannot lead back into this
    // function.
    animation_ = nullptr;
    group->disconnect(this);
    group->stop();
    // Deleted later because this call may come from the group's own finished signal.
    group->deleteLater();

    // Read again, since the stack may have been resized during the slide.
    const QRect area = contentsRect();
    Screen* in = sliding_in_;
    Screen* out = sliding_out_;
    // Cleared before enter(): an entry handler may start the next slide, which sets these members
    // anew.
    sliding_in_ = nullptr;
    sliding_out_ = nullptr;
    if (out)
        out->move(area.topLeft());
    if (in) {
        in->setGeometry(area);
        setCurrentWidget(in);
        enter(in);
    }
}

void SharedScreenManager::enter(Screen* screen)
{
    if (screen)
        screen->on_enter();
}

namespace sharedscreen {

core::IniConfig& config()
{
    UnitState& state = unit();
    // Works without a manager too: whichever is asked for first triggers the load.
    if (!state.config)
        load_config();
    return *state.config;
}

void load_config()
{
    UnitState& state = unit();
    try {
        // Assigning to a filled optional keeps the contained object, so a reference from config()
        // sees the reloaded values.
        state.config = core::IniConfig::read_file(core::config_path);
    } catch (const core::ConfigError& error) {
        // The program still starts; the window size is then left alone.
        core::console::line(error.what());
        state.config = core::IniConfig{};
    }
}

} // namespace sharedscreen

} // namespace screens
