/*
 * Shows one voucher row as a card and lets its picker be edited. set_row compares the new row with
 * the shown one and calls rebuild only on a difference, so scrolling can reuse cards cheaply. The
 * pencil runs open_edit_dialog, which fills the dialog through fill_picker_field; its save signal
 * leads through save_picker_name to save_changes_to_csv. Both file steps go through
 * screens::run_locked, which receives their lock failures as exceptions. current_editing_uuid
 * keeps the edited voucher apart from row_, which may change meanwhile.
 */
#include "record/qr_card.h"

#include "core/console.h"
#include "core/file_lock.h"
#include "record/picker.h"
#include "record/picker_dialog.h"
#include "record/qr_image.h"
#include "record/qr_recycle_view.h"
#include "record/voucher_list.h"
#include "widgets/buttons.h"
#include "screens/locked_operation.h"
#include "widgets/checkbox_group.h"
#include "widgets/shared_dialogs.h"
#include "widgets/text_field.h"
#include "widgets/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QTextOption>

namespace record {

namespace {

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A value shown whole in its share of the card: a long word without blanks (a UUID, a date)
// breaks where the width ends instead of being cut off.
class ValueLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // This painting replaces QLabel's own, so the colour that rebuild puts into the palette
        // has to be fetched here.
        painter.setPen(palette().color(QPalette::WindowText));
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        painter.drawText(QRectF(contentsRect()), text(), option);
    }
};

} // namespace

QRCard::QRCard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qr_card"));
    setFixedHeight(height);
    // paintEvent covers every pixel with the opaque background: the list need not paint beneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(spacing);

    tick_box_ = new widgets::CheckBox(this);
    tick_box_->setObjectName(QStringLiteral("tick_box"));
    tick_box_->setAccessibleName(QStringLiteral("Auswählen"));
    tick_box_->setFixedSize(widgets::dp(tick_size), widgets::dp(tick_size));
    connect(tick_box_, &QCheckBox::toggled, this, &QRCard::tick_changed);
    layout_->addWidget(tick_box_);

    qr_label_ = new QLabel(this);
    qr_label_->setObjectName(QStringLiteral("qr_image"));
    qr_label_->setAccessibleName(QStringLiteral("QR-Code"));
    // pixels, not dp
    qr_label_->setFixedSize(image_size, image_size);
    layout_->addWidget(qr_label_);

    edit_button_ = new widgets::IconButton(QStringLiteral("pencil-outline"), this);
    edit_button_->setObjectName(QStringLiteral("edit_button"));
    // The UUID is read at the click, not when the card is built, because the card may show another
    // row by then.
    connect(edit_button_, &QPushButton::clicked, this, [this] { open_edit_dialog(get_uuid()); });
    layout_->addWidget(edit_button_);
}

QRCard::~QRCard()
{
    // The picker dialog belongs to its window; an open one goes when it closes.
    if (dialog) {
        // An open dialog stays usable and is deleted on closing; a closed one would not be deleted
        // by a later close, so it is scheduled for deletion now.
        if (dialog->isVisible())
            dialog->setAttribute(Qt::WA_DeleteOnClose, true);
        else
            dialog->deleteLater();
    }
}

void QRCard::set_row(const Row& row, bool ticked)
{
    // built_ covers the first call: a new card's row_ is empty, and an equally empty first row
    // would otherwise count as already shown and never be built.
    if (!built_ || row != row_) {
        row_ = row;
        built_ = true;
        rebuild();
    }
    // setChecked emits toggled on a change, which would reach the list as tick_changed as if the
    // clerk had clicked.
    const QSignalBlocker quiet(tick_box_);
    tick_box_->setChecked(ticked);
}

void QRCard::rebuild()
{
    const CardContent content = card_content(row_);
    for (const auto& note : content.notes)
        core::console::line(note);

    // A row without a UUID gives a null image silently; only a UUID that fails to encode is
    // reported.
    qr_code_ = content.uuid.empty() ? QImage() : qr_image(content.uuid, image_size);
    if (!content.uuid.empty() && qr_code_.isNull())
        core::console::line("Der QR-Code für " + content.uuid + " konnte nicht erzeugt werden.");
    qr_label_->setVisible(!qr_code_.isNull());
    qr_label_->setAccessibleDescription(qstring(content.uuid));
    if (!qr_code_.isNull())
        qr_label_->setPixmap(QPixmap::fromImage(qr_code_));

    // The labels share the width the other widgets leave; the card keeps its label widgets and
    // only adds or drops the difference.
    while (labels_.size() > content.labels.size()) {
        // Deleting the label also takes it out of the layout. Going from five values to three
        // drops the last two, so the names of the remaining labels still match their positions.
        delete labels_.back();
        labels_.pop_back();
    }
    while (labels_.size() < content.labels.size()) {
        auto* label = new ValueLabel(this);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, widgets::theme::text_primary);
        label->setPalette(palette);
        // The size before the push is the label's index: 0 gives "uuid_label", 1 gives
        // "value_label_1".
        label->setObjectName(labels_.empty() ? QStringLiteral("uuid_label")
                                             : QStringLiteral("value_label_%1").arg(labels_.size()));
        // Inserting at the pencil's index pushes the pencil along, so it stays last and the labels
        // keep their order.
        layout_->insertWidget(layout_->indexOf(edit_button_), label, 1);
        labels_.push_back(label);
    }
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        const QString text = qstring(content.labels[i]);
        labels_[i]->setText(text);
        labels_[i]->setAccessibleName(text);
    }
    core::console::line("Anzahl der Kinder in QRCard: " + std::to_string(shown_children()));
}

bool QRCard::is_selected() const { return tick_box_->isChecked(); }

std::optional<std::string> QRCard::get_uuid() const { return voucher_uuid(row_); }

void QRCard::open_edit_dialog(const std::optional<std::string>& uuid)
{
    current_editing_uuid = uuid;
    // A closed dialog still exists, so each opening replaces it; deleteLater lets a signal still
    // running in the old one finish.
    if (dialog)
        dialog->deleteLater();
    QWidget* shown_in = isVisible() ? window() : nullptr;
    dialog = new PickerDialog(QString(), shown_in);
    connect(dialog, &PickerDialog::save_requested, this, &QRCard::save_picker_name);
    // The retry of a locked read may come after the card is gone; the guarded pointer then makes
    // it do nothing.
    QPointer<QRCard> self(this);
    screens::run_locked(shown_in, [self] {
        if (self)
            self->fill_picker_field();
    });
    dialog->open();
}

void QRCard::fill_picker_field()
{
    const PickerRead read = read_current_picker(current_editing_uuid);
    if (read.alert)
        widgets::show_error_alert(dialog ? dialog->covered_window() : nullptr, QString::fromStdString(*read.alert));
    // After an alert the name is empty and so is the field. A lock failure leaves this function
    // earlier, and the field stays as it was until the retry.
    if (dialog)
        dialog->picker_field->setText(QString::fromStdString(read.name));
}

void QRCard::save_picker_name()
{
    QPointer<QRCard> self(this);
    screens::run_locked(dialog ? dialog->covered_window() : nullptr, [self] {
        if (self)
            self->save_changes_to_csv();
    });
}

void QRCard::save_changes_to_csv()
{
    // Only a name typed into the dialog is ever stored.
    if (!dialog)
        return;
    // Name and window are taken before the dialog closes, and the final alert uses only these
    // locals, so it does not depend on what the reload does to the card.
    const std::string name = dialog->picker_name().toStdString();
    QWidget* shown_in = dialog->covered_window();
    const auto close_and_reload = [this] {
        // On a retry the dialog is already closed, so only the reload is repeated.
        if (dialog && dialog->isVisible())
            dialog->dismiss();
        if (QRRecycleView* list = find_qr_recycle_view(this))
            list->load_qr_data();
    };
    std::optional<std::string> failure;
    try {
        failure = save_picker(current_editing_uuid, name);
    } catch (const core::LockException&) {
        // Closing comes before the rethrow, so the lock-failure dialog does not open over the
        // picker dialog. The closed dialog keeps its text for the retry.
        close_and_reload();
        throw;
    }
    close_and_reload();
    if (failure)
        widgets::show_error_alert(shown_in, QString::fromStdString(*failure));
}

QRRecycleView* QRCard::find_qr_recycle_view(QWidget* widget)
{
    for (; widget; widget = widget->parentWidget())
        if (auto* list = qobject_cast<QRRecycleView*>(widget))
            return list;
    return nullptr;
}

QStringList QRCard::label_texts() const
{
    QStringList texts;
    for (const QLabel* label : labels_)
        texts << label->text();
    return texts;
}

int QRCard::shown_children() const
{
    // Tick box and pencil always count: with a QR code and four labels the result is 2 + 1 + 4 =
    // 7.
    return 2 + (qr_code_.isNull() ? 0 : 1) + static_cast<int>(labels_.size());
}

void QRCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), bg_color);
}

} // namespace record
