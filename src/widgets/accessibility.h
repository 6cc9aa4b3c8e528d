#pragma once

// Assistive technology and outside automation walk the tree that starts at the application. Qt
// leaves popup windows out of it, so an open menu (the register card's "Bearbeiten") could not be
// found there; after this call the application lists its open menus after its windows.
//
//   widgets::install_accessible_menus();   // once, after the QApplication exists

namespace widgets {

void install_accessible_menus();

} // namespace widgets
