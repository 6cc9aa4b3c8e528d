#include "record/qr_card.h"

#include "core/console.h"
#include "record/qr_image.h"
#include "record/voucher_list.h"
#include "widgets/buttons.h"
#include "widgets/checkbox_group.h"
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
    connect(edit_button_, &QPushButton::clicked, this, [this] { open_edit_dialog(get_uuid()); });
    layout_->addWidget(edit_button_);
}

void QRCard::set_row(const Row& row, bool ticked)
{
    if (!built_ || row != row_) {
        row_ = row;
        built_ = true;
        rebuild();
    }
    const QSignalBlocker quiet(tick_box_);
    tick_box_->setChecked(ticked);
}

void QRCard::rebuild()
{
    const CardContent content = card_content(row_);
    for (const auto& note : content.notes)
        core::console::line(note);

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
        delete labels_.back();
        labels_.pop_back();
    }
    while (labels_.size() < content.labels.size()) {
        auto* label = new ValueLabel(this);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, widgets::theme::text_primary);
        label->setPalette(palette);
        label->setObjectName(labels_.empty() ? QStringLiteral("uuid_label")
                                             : QStringLiteral("value_label_%1").arg(labels_.size()));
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
    // The picker dialog comes with picker editing.
    (void)uuid;
    core::console::line("Abholer bearbeiten ist noch nicht verfügbar.");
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
    return 2 + (qr_code_.isNull() ? 0 : 1) + static_cast<int>(labels_.size());
}

void QRCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), bg_color);
}

} // namespace record
