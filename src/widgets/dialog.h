#pragma once

// A modal dialog: title, text or custom content (or a list of items), buttons in the given order.
// It covers its window with a darkened backdrop and shows its card in the middle; a click on
// the backdrop (outside the card) closes it when auto_dismiss is true, as does Escape.
// open() does not block; the dialog deletes itself when it closes (clear Qt::WA_DeleteOnClose to
// keep it; a kept dialog can be opened and dismissed again). Enter in a field presses no button:
// only a click does.
//
//   auto* dialog = new widgets::Dialog(window);           // window: the top-level window, or null
//   dialog->setObjectName("retry_dialog");
//   dialog->set_title("Datei gesperrt");
//   dialog->set_text("...");                              // or set_content(layout_widget)
//   dialog->set_size_hint_x(0.4);                         // 40 % of the window's width
//   dialog->set_auto_dismiss(false);
//   auto* ok = dialog->add_button(new widgets::FlatButton("OK"));
//   QObject::connect(ok, &QPushButton::clicked, dialog, &widgets::Dialog::dismiss);
//   dialog->open();
//
// Children: "dialog_card" (the visible box), "dialog_title", "dialog_text", "dialog_buttons".

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <optional>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QPushButton;

namespace widgets {

class Dialog : public QDialog {
    Q_OBJECT
public:
    // window: the window the dialog covers; null takes the active window (or the first visible
    // top-level widget).
    explicit Dialog(QWidget* window = nullptr);
    ~Dialog() override;

    QString title() const;
    void set_title(const QString& title);
    QString text() const;
    void set_text(const QString& text);

    // Custom content below the title (the dialog takes ownership); replaces any earlier content.
    void set_content(QWidget* content);
    QWidget* content() const { return content_; }

    // An entry of a "simple" dialog: a list below the title, above the buttons.
    void add_item(QWidget* item);

    // Appends a button to the button row (right-aligned, in call order) and returns it.
    template <class B>
    B* add_button(B* button)
    {
        add_button_widget(button);
        return button;
    }
    QList<QPushButton*> buttons() const;

    bool auto_dismiss() const { return auto_dismiss_; }
    void set_auto_dismiss(bool on) { auto_dismiss_ = on; }

    // Width as a share of the window's width; nullopt (default) gives the default width
    // min(560, window width - 48). Height always follows the content.
    std::optional<double> size_hint_x() const { return size_hint_x_; }
    void set_size_hint_x(std::optional<double> share);
    // A width in pixels whatever the window's width; when set it wins over size_hint_x.
    std::optional<int> fixed_width() const { return fixed_width_; }
    void set_fixed_width(std::optional<int> width);

    QWidget* card() const { return card_; }
    QWidget* covered_window() const { return window_; }

public slots:
    // Shows the dialog modally without blocking.
    void open() override;
    // Closes the dialog (and deletes it unless WA_DeleteOnClose was cleared).
    void dismiss();
    // Escape and other rejections close only when auto_dismiss is true.
    void reject() override;

signals:
    void dismissed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The backdrop is painted from a picture of what lies beneath: a translucent window shows
    // black where no compositor runs.
    void backdrop_changed();
    QPixmap take_backdrop() const;

    void add_button_widget(QPushButton* button);
    void follow_window();
    void place_card();

    QPointer<QWidget> window_;
    QWidget* card_ = nullptr;
    QVBoxLayout* card_layout_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* text_ = nullptr;
    QWidget* content_ = nullptr;
    QWidget* items_ = nullptr;
    QVBoxLayout* items_layout_ = nullptr;
    QWidget* button_row_ = nullptr;
    QHBoxLayout* button_layout_ = nullptr;
    bool auto_dismiss_ = true;
    bool dismissing_ = false;
    std::optional<double> size_hint_x_;
    std::optional<int> fixed_width_;
    QPixmap backdrop_;
    bool backdrop_stale_ = true;
};

// The window a dialog or snackbar without an explicit window belongs to.
QWidget* default_window();

} // namespace widgets
