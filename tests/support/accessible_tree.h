#pragma once

// Finding a widget the way assistive technology and outside automation do: by walking the
// accessibility tree from the application down.

#include <QAccessible>
#include <QCoreApplication>

#include <functional>

namespace testsupport {

// The first interface below root (root included), depth first, that matches; null when none.
inline QAccessibleInterface* find_accessible(QAccessibleInterface* root,
                                             const std::function<bool(QAccessibleInterface*)>& matches, int depth = 0)
{
    if (!root || depth > 40)
        return nullptr;
    if (matches(root))
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = find_accessible(root->child(i), matches, depth + 1))
            return found;
    }
    return nullptr;
}

// The same from the application's root, by role and name.
inline QAccessibleInterface* find_accessible(QAccessible::Role role, const QString& name)
{
    return find_accessible(QAccessible::queryAccessibleInterface(QCoreApplication::instance()),
                           [&](QAccessibleInterface* i) { return i->role() == role && i->text(QAccessible::Name) == name; });
}

} // namespace testsupport
