/*
 * Names a plain QWidget and gives it an on_enter that does nothing.
 */
#include "shell/screen.h"

namespace shell {

Screen::Screen(const QString& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name);
}

void Screen::on_enter() {}

} // namespace shell
