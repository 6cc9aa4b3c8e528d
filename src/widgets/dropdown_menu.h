#pragma once

// DropdownMenu: a QMenu that opens next to its caller. Choosing an item runs its callback and
// leaves the menu open; the callback closes it with dismiss() when it wants to. It is drawn as a
// raised sheet (grey 1 px border, 4 px corners, a small shadow to the right and below) so it
// stands apart from the white cards it lies over.
//
//   menu_ = new widgets::DropdownMenu(this);
//   menu_->setObjectName("context_menu");
//   menu_->set_width_mult(4);
//   menu_->add_item("Bearbeiten", [this] { menu_callback("Bearbeiten"); });
//   menu_->set_caller(card);
//   menu_->open();
//   // tests: QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center())

#include <QColor>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <functional>

namespace widgets {

class DropdownMenu : public QMenu {
    Q_OBJECT
public:
    // The shadow's width right of and below the sheet; the sheet's top left is the menu's.
    static constexpr int shadow = 4;
    static constexpr int radius = 4;
    static inline const QColor border_colour = QColor(0xbd, 0xbd, 0xbd);

    // The sheet without its shadow, in the menu's own coordinates.
    QRect sheet_rect() const;

    explicit DropdownMenu(QWidget* parent = nullptr);

    // One entry (a one-line list item, 56 high); returns its action.
    QAction* add_item(const QString& text, std::function<void()> on_release);

    // Minimum width in steps of 56.
    void set_width_mult(int mult);

    QWidget* caller() const { return caller_; }
    void set_caller(QWidget* caller);

public slots:
    // Opens below the caller (or at the cursor when there is none), kept on the screen.
    void open();
    void dismiss();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QPointer<QWidget> caller_;
    // What lies beneath the menu in its window, shown in the corners and under the shadow (a
    // see-through window shows black there where no compositor runs).
    QPixmap beneath_;
};

} // namespace widgets
