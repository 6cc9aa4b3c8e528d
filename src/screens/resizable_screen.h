#pragma once

// Base of the overview, record and statistics screens: on entry it applies the window size of
// [WINDOW] width x height once, when the configuration's size_set is false, and records
// size_set = True in memory and in "config.ini".
//
//   class MainScreen : public screens::ResizableScreen {
//       void on_enter() override { ResizableScreen::on_enter(); ... }
//   };

#include "screens/screen.h"

namespace screens {

class ResizableScreen : public Screen {
    Q_OBJECT
public:
    explicit ResizableScreen(const QString& name = {}, QWidget* parent = nullptr);

    void on_enter() override;
};

} // namespace screens
