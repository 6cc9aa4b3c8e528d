/*
 * Gives a widget its name and an empty entry handler.
 */
#include "screens/screen.h"

namespace screens {

Screen::Screen(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
}

void Screen::on_enter() {}

} // namespace screens
