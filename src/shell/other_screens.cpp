#include "shell/other_screens.h"

#include "shell/resizable_screen.h"
#include "shell/sharedscreen.h"
#include "shell/sidebar.h"

#include <QHBoxLayout>
#include <QLabel>

namespace shell {

namespace {

// A screen of the given name with the sidebar and its caption, until the real one exists.
class PlaceholderScreen : public ResizableScreen {
public:
    PlaceholderScreen(const QString& name, const QString& caption, bool with_sidebar) : ResizableScreen(name)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (with_sidebar)
            layout->addWidget(new Sidebar(shared_sm(), this));
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label, 1);
    }
};

} // namespace

OtherScreens create_other_screens()
{
    OtherScreens screens;
    screens.main_screen = new PlaceholderScreen(QStringLiteral("main_screen"), QStringLiteral("Übersicht"), true);
    screens.statistik_screen =
        new PlaceholderScreen(QStringLiteral("statistik_screen"), QStringLiteral("Statistik"), true);
    screens.datensatz_screen =
        new PlaceholderScreen(QStringLiteral("datensatz_screen"), QStringLiteral("Datensatz"), false);
    return screens;
}

} // namespace shell
