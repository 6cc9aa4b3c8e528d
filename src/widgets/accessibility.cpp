/*
 * Adds visible menus to Qt's accessibility tree as children of the application, behind the
 * children Qt reports itself. install_accessible_menus registers a factory that answers for the
 * application object alone. The interface it creates gathers the menus anew at each query, so it
 * holds no pointer to a menu that may since have closed.
 */
#include "widgets/accessibility.h"

#include <QAccessible>
#include <QAccessibleApplication>
#include <QApplication>
#include <QMenu>

namespace widgets {

namespace {

class ApplicationWithMenus : public QAccessibleApplication {
public:
    int childCount() const override { return QAccessibleApplication::childCount() + static_cast<int>(open_menus().size()); }

    QAccessibleInterface* child(int index) const override
    {
        // Menu indexes start where Qt's own end: with 2 windows and 1 open menu, index 2 is the
        // menu and index 3 gives nullptr. childCount and indexOfChild must keep to the same
        // numbering.
        const int windows = QAccessibleApplication::childCount();
        if (index < windows)
            return QAccessibleApplication::child(index);
        const QObjectList menus = open_menus();
        return index - windows < menus.size() ? QAccessible::queryAccessibleInterface(menus.at(index - windows)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child && child->object()) {
            if (const qsizetype i = open_menus().indexOf(child->object()); i >= 0)
                return QAccessibleApplication::childCount() + static_cast<int>(i);
        }
        return QAccessibleApplication::indexOfChild(child);
    }

private:
    static QObjectList open_menus()
    {
        QObjectList menus;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                menus.append(menu);
        }
        return menus;
    }
};

QAccessibleInterface* application_with_menus(const QString& class_name, QObject* object)
{
    // nullptr leaves the object to Qt's other factories.
    if (object == QCoreApplication::instance() && class_name == QLatin1String("QApplication"))
        return new ApplicationWithMenus;
    return nullptr;
}

} // namespace

void install_accessible_menus()
{
    static bool installed = false;
    // A call before the application exists leaves the flag unset, so a later call can still
    // install the factory.
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    QAccessible::installFactory(application_with_menus);
    // A root made before the factory (an assistive tool that asked early) is made again.
    if (QAccessibleInterface* root = QAccessible::queryAccessibleInterface(QCoreApplication::instance());
        root && !dynamic_cast<ApplicationWithMenus*>(root)) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(root));
    }
}

} // namespace widgets
