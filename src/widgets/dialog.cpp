/*
 * Draws a modal dialog as a frameless window that covers its target window, with the card centred
 * on a darkened picture of what lies beneath. open() enters the dialog in a shared list of open
 * dialogs, fits it to the window and shows it. That list gives the stacking order: a change in one
 * dialog marks the pictures of those after it as stale, and paintEvent() takes a new picture when
 * it next runs. An event filter on the covered window does the same for its repaints, and refits
 * the dialog when it moves or resizes. Hiding takes the dialog off the list.
 */
#include "widgets/dialog.h"

#include "widgets/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace widgets {

namespace {

bool is_plain_window(QWidget* w)
{
    return w && w->isWindow() && w->isVisible() && !qobject_cast<Dialog*>(w) && !qobject_cast<QMenu*>(w)
        && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip;
}

// Black at alpha 100 of 255 leaves about 61 % of the light, so white becomes a grey of about 155.
// Stacked dialogs darken again, because each picture includes the shade of the dialogs beneath.
const QColor backdrop_shade(0, 0, 0, 100);

// Open dialogs, the earliest first: each lies over those before it.
QList<QPointer<Dialog>>& open_order()
{
    // Weak pointers, because a dialog can be destroyed without passing through hideEvent();
    // readers must expect null entries until open() purges them.
    static QList<QPointer<Dialog>> dialogs;
    return dialogs;
}

} // namespace

QWidget* default_window()
{
    QWidget* active = QApplication::activeWindow();
    // A dialog opened from another dialog covers the same window as the first, not the first
    // dialog itself.
    if (auto* dialog = qobject_cast<Dialog*>(active); dialog && dialog->covered_window())
        return dialog->covered_window();
    if (is_plain_window(active))
        return active;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (is_plain_window(w))
            return w;
    }
    return nullptr;
}

Dialog::Dialog(QWidget* window) : QDialog(window ? window->window() : default_window())
{
    window_ = parentWidget();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Opaque on purpose: without a compositor a see-through window shows black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    card_ = new QFrame(this);
    card_->setObjectName(QStringLiteral("dialog_card"));
    card_->setAutoFillBackground(false);
    card_->setStyleSheet(QStringLiteral("#dialog_card { background-color: %1; border-radius: 8px; }")
                             .arg(theme::css(theme::surface)));
    card_layout_ = new QVBoxLayout(card_);
    card_layout_->setContentsMargins(24, 24, 24, 8);
    card_layout_->setSpacing(16);

    title_ = new QLabel(card_);
    title_->setObjectName(QStringLiteral("dialog_title"));
    title_->setWordWrap(true);
    QFont title_font = title_->font();
    title_font.setPixelSize(20);
    title_font.setBold(true);
    title_->setFont(title_font);
    title_->hide();
    card_layout_->addWidget(title_);

    text_ = new QLabel(card_);
    text_->setObjectName(QStringLiteral("dialog_text"));
    text_->setWordWrap(true);
    text_->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 0.54);"));
    text_->hide();
    card_layout_->addWidget(text_);

    items_ = new QWidget(card_);
    items_->setObjectName(QStringLiteral("dialog_items"));
    items_layout_ = new QVBoxLayout(items_);
    items_layout_->setContentsMargins(0, 0, 0, 0);
    items_layout_->setSpacing(0);
    items_->hide();
    card_layout_->addWidget(items_);

    button_row_ = new QWidget(card_);
    button_row_->setObjectName(QStringLiteral("dialog_buttons"));
    button_layout_ = new QHBoxLayout(button_row_);
    button_layout_->setContentsMargins(0, 8, 0, 8);
    button_layout_->setSpacing(8);
    // The leading stretch takes up the spare width and so pushes the buttons to the right. It is
    // also an entry of the layout without a widget, which buttons() has to skip.
    button_layout_->addStretch(1);
    button_row_->hide();
    card_layout_->addWidget(button_row_);

    if (window_)
        window_->installEventFilter(this);
}

Dialog::~Dialog() = default;

QString Dialog::title() const { return title_->text(); }

void Dialog::set_title(const QString& title)
{
    title_->setText(title);
    title_->setVisible(!title.isEmpty());
    setWindowTitle(title);
    setAccessibleName(title);
}

QString Dialog::text() const { return text_->text(); }

void Dialog::set_text(const QString& text)
{
    text_->setText(text);
    text_->setVisible(!text.isEmpty());
    setAccessibleDescription(text);
}

void Dialog::set_content(QWidget* content)
{
    // Without this check, setting the same widget again would delete it and then insert the
    // dangling pointer.
    if (content_ == content)
        return;
    delete content_;
    content_ = content;
    if (content_) {
        // The content sits between the text and the list of items.
        card_layout_->insertWidget(card_layout_->indexOf(items_), content_);
        content_->show();
    }
    if (isVisible())
        place_card();
}

void Dialog::add_item(QWidget* item)
{
    items_layout_->addWidget(item);
    items_->show();
    if (isVisible())
        place_card();
}

void Dialog::add_button_widget(QPushButton* button)
{
    // In a QDialog a push button is an "auto default" one: Enter in a text field would press
    // the first of them ("Abbrechen") and throw the input away.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setParent(button_row_);
    button_layout_->addWidget(button);
    button_row_->show();
    if (isVisible())
        place_card();
}

QList<QPushButton*> Dialog::buttons() const
{
    QList<QPushButton*> result;
    for (int i = 0; i < button_layout_->count(); ++i) {
        if (auto* b = qobject_cast<QPushButton*>(button_layout_->itemAt(i)->widget()))
            result.append(b);
    }
    return result;
}

void Dialog::set_size_hint_x(std::optional<double> share)
{
    size_hint_x_ = share;
    if (isVisible())
        place_card();
}

void Dialog::set_fixed_width(std::optional<int> width)
{
    fixed_width_ = width;
    if (isVisible())
        place_card();
}

void Dialog::open()
{
    // A kept dialog can be dismissed again after it is reopened.
    dismissing_ = false;
    // Buttons of custom content too: Enter never presses a button.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    setWindowModality(Qt::ApplicationModal);
    // Removing before appending puts a reopened dialog on top and avoids a double entry. This has
    // to happen before follow_window(), which looks up this dialog's place in the list.
    open_order().removeAll(this);
    open_order().removeAll(nullptr);
    open_order().append(this);
    follow_window();
    show();
    raise();
    activateWindow();
}

void Dialog::dismiss()
{
    // Handlers run by done() may call dismiss() again; the flag keeps that from closing twice or
    // emitting dismissed() twice.
    if (dismissing_)
        return;
    dismissing_ = true;
    // Calls done() directly, so it closes whatever auto_dismiss_ says; reject() is where that
    // setting is checked. Deletion on close is deferred to the event loop, so the object still
    // exists for the signal below.
    done(QDialog::Rejected);
    emit dismissed();
}

void Dialog::reject()
{
    if (auto_dismiss_)
        dismiss();
}

void Dialog::follow_window()
{
    QRect area;
    if (window_)
        area = QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // An empty area, such as that of a window with zero width, leaves the old geometry in place.
    if (area.isValid())
        setGeometry(area);
    // Must follow setGeometry(), as the card is centred using the dialog's new width and height.
    place_card();
    backdrop_changed();
}

void Dialog::backdrop_changed()
{
    // Dialogs above this one show it in their own backdrop.
    bool above = false;
    // With A, B and C open in that order, a change in B marks C and B but not A, which lies
    // beneath and doesn't show B.
    for (const QPointer<Dialog>& d : open_order()) {
        if (d == this)
            above = true;
        else if (d && above) {
            d->backdrop_stale_ = true;
            d->update();
        }
    }
    backdrop_stale_ = true;
    update();
}

QPixmap Dialog::take_backdrop() const
{
    const qreal ratio = devicePixelRatioF();
    // The picture is sized in device pixels to stay sharp: 800 x 600 at ratio 1.5 gives 1200 x
    // 900, while the painter still works in logical coordinates.
    QPixmap picture(size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(palette().color(QPalette::Window));
    QPainter painter(&picture);
    if (window_)
        painter.drawPixmap(mapFromGlobal(window_->mapToGlobal(QPoint(0, 0))), window_->grab());
    // Dialogs opened earlier over the same area lie beneath this one.
    for (const QPointer<Dialog>& d : open_order()) {
        // Stopping here also bounds the recursion: grab() paints the other dialog, which may take
        // its own backdrop, but only from dialogs earlier still.
        if (d == this)
            break;
        if (d && d->isVisible() && d->geometry().intersects(geometry()))
            painter.drawPixmap(mapFromGlobal(d->mapToGlobal(QPoint(0, 0))), d->grab());
    }
    return picture;
}

void Dialog::place_card()
{
    const int area_width = width();
    int card_width = 0;
    if (fixed_width_)
        card_width = *fixed_width_;
    else if (size_hint_x_ && *size_hint_x_ > 0)
        card_width = static_cast<int>(*size_hint_x_ * (window_ ? window_->width() : area_width) + 0.5);
    else
        card_width = std::min(560, area_width - 48);
    // The content's minimum width wins over a smaller requested width, even a fixed one.
    card_width = std::max({card_width, card_->minimumSizeHint().width(), 0});
    // Brings the layout up to date first, so that text or widgets just added count in the height
    // measured next.
    card_layout_->activate();
    // Wrapped labels get taller as the card gets narrower, so the height is asked for at the
    // chosen width.
    int card_height = card_->hasHeightForWidth() ? card_->heightForWidth(card_width) : card_->sizeHint().height();
    card_height = std::max(card_height, card_->minimumSizeHint().height());
    card_->setGeometry((area_width - card_width) / 2, (height() - card_height) / 2, card_width, card_height);
}

bool Dialog::event(QEvent* event)
{
    // Something on this dialog is repainted: those above show it too.
    if (event->type() == QEvent::UpdateRequest && isVisible()) {
        bool above = false;
        for (const QPointer<Dialog>& d : open_order()) {
            if (d == this)
                above = true;
            else if (d && above && !d->backdrop_stale_) {
                // Dialogs already marked are skipped, so repeated repaints here request one update
                // from each until it has painted. Its own repaint then passes through this method
                // and reaches those above it.
                d->backdrop_stale_ = true;
                d->update();
            }
        }
    }
    return QDialog::event(event);
}

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        follow_window();
    // The window beneath was repainted (a child's repaint reaches its window as this request).
    if (watched == window_ && event->type() == QEvent::UpdateRequest && isVisible() && !backdrop_stale_) {
        backdrop_stale_ = true;
        update();
    }
    // The event is only observed; the base class result lets the window go on to handle it.
    return QDialog::eventFilter(watched, event);
}

void Dialog::mousePressEvent(QMouseEvent* event)
{
    // A click on the backdrop is a click outside the dialog.
    if (!card_->geometry().contains(event->position().toPoint())) {
        // The click is consumed even when auto_dismiss_ is off.
        event->accept();
        if (auto_dismiss_)
            dismiss();
        return;
    }
    QDialog::mousePressEvent(event);
}

void Dialog::paintEvent(QPaintEvent*)
{
    // Taking the picture here rather than when it is marked stale means that several changes
    // before one paint cost a single grab.
    if (backdrop_stale_ || backdrop_.isNull()) {
        backdrop_ = take_backdrop();
        backdrop_stale_ = false;
    }
    QPainter painter(this);
    // The picture covers the whole widget, as WA_OpaquePaintEvent requires: Qt doesn't clear the
    // background first.
    painter.drawPixmap(0, 0, backdrop_);
    painter.fillRect(rect(), backdrop_shade);
}

void Dialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Shown again with its window (not by open()): it still lies over those open before.
    if (!open_order().contains(this))
        open_order().append(this);
    follow_window();
}

void Dialog::hideEvent(QHideEvent* event)
{
    // Has to run before the removal below, since it finds the dialogs above by this one's place in
    // the list.
    backdrop_changed(); // those above no longer show this one
    open_order().removeAll(this);
    // Frees the memory while hidden; the null picture makes paintEvent() take a new one.
    backdrop_ = QPixmap();
    QDialog::hideEvent(event);
}

} // namespace widgets
