/*
 * Supplies the record tests with sample data, a working folder and a live record screen. Row
 * builders derive residents and vouchers from small numbers, and the workspace writes them as CSV
 * where its configuration points. The window and its main screen are created once and outlive the
 * tests, while the record screen is built on demand and torn down after each test. Files must
 * therefore be written before the screen is made, since it reads the vouchers while being built.
 */
#include "record_fixture.h"

#include "gui_wait.h"
#include "screens/sharedscreen.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

#ifdef TELVA_HAVE_ZBAR
#include <zbar.h>
#endif

namespace recordtest {

std::string owner(int n)
{
    // The fixed part has 24 characters and the padded number 12, so with the terminator 37 of the
    // 40 bytes are used. An int never needs more than 12 places.
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

std::string voucher(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "a0000000-0000-4000-8000-%012d", n);
    return text;
}

Row resident(int n, const std::string& nachname)
{
    return {owner(n), "Frau", "Vorname" + std::to_string(n), nachname, "Lindenweg", std::to_string(n), "Erlwiese", "48900"};
}

Row voucher_row(int n, int owner_n, const std::string& picker)
{
    return {voucher(n), owner(owner_n), "2024-03-05T09:07:41.123Z", "kein Aktualisierungsdatum", "gültig", picker};
}

register_file::DetailsMap details_of(const Row& row)
{
    register_file::DetailsMap map;
    // The header sets the number of fields read, so the row needs at least eight; a voucher row,
    // with six, would be read past its end.
    for (std::size_t i = 0; i < register_header.size(); ++i)
        map.emplace_back(register_header[i], row[i]);
    return map;
}

// The folder member is declared before the working directory member, so it exists when the test
// enters it and is destroyed last.
Workspace::Workspace() : cwd_(dir_.path()) { write_config(default_config); }

void Workspace::write_config(std::string_view text) const { testsupport::write_file(dir_ / "config.ini", text); }

void Workspace::write_register(const std::vector<Row>& rows) const
{
    testsupport::write_file(register_path(), core::csv::format(rows, "\r\n"));
}

void Workspace::write_vouchers(const std::vector<Row>& rows) const
{
    testsupport::write_file(voucher_path(), core::csv::format(rows, "\r\n"));
}

std::string Workspace::register_bytes() const { return testsupport::read_file(register_path()); }

bool have_qr_decoder()
{
#ifdef TELVA_HAVE_ZBAR
    return true;
#else
    return false;
#endif
}

std::optional<std::string> decode_qr(const QImage& image)
{
#ifdef TELVA_HAVE_ZBAR
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    std::vector<unsigned char> pixels;
    pixels.reserve(static_cast<std::size_t>(grey.width() * grey.height()));
    // Copied line by line because QImage pads each line to a multiple of four bytes, while zbar
    // expects none: a width of 210 occupies 212 bytes per line.
    for (int y = 0; y < grey.height(); ++y)
        pixels.insert(pixels.end(), grey.constScanLine(y), grey.constScanLine(y) + grey.width());
    zbar::ImageScanner scanner;
    // Switching every symbology off must come before enabling QR, or it would undo that; other
    // barcodes then cannot count as a hit.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image zimage(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()), "Y800", pixels.data(),
                       pixels.size());
    // Zero means nothing was found and a negative result means an error; both give nullopt, and
    // only a positive count makes the first symbol readable.
    if (scanner.scan(zimage) <= 0)
        return std::nullopt;
    return zimage.symbol_begin()->get_data();
#else
    (void)image;
    return std::nullopt;
#endif
}

std::vector<QWidget*> visible_dialogs(const QString& object_name)
{
    std::vector<QWidget*> out;
    for (QWidget* w : QApplication::allWidgets()) {
        if (qobject_cast<widgets::Dialog*>(w) && w->isVisible() && w->objectName() == object_name)
            out.push_back(w);
    }
    return out;
}

void click_button(QWidget* parent, const QString& button_name)
{
    ASSERT_NE(parent, nullptr);
    auto* button = parent->findChild<QPushButton*>(button_name);
    ASSERT_NE(button, nullptr) << button_name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void close_dialogs()
{
    for (QWidget* w : QApplication::allWidgets()) {
        if (auto* dialog = qobject_cast<widgets::Dialog*>(w); dialog && dialog->isVisible())
            dialog->dismiss();
    }
    QApplication::processEvents();
}

void RecordScreenTest::SetUpTestSuite()
{
    screens::SharedScreenManager::set_animations_enabled(false);
    // Runs again for every suite built on this fixture, but the shared window needs its main
    // screen only once.
    if (main_screen_)
        return;
    auto& sm = screens::shared_sm();
    main_screen_ = new screens::Screen("main_screen");
    sm.add_widget(main_screen_);
    sm.resize(1600, 900);
    sm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
}

void RecordScreenTest::SetUp()
{
    auto& sm = screens::shared_sm();
    sm.set_transition({});
    sm.set_current("main_screen");
}

void RecordScreenTest::TearDown()
{
    close_dialogs();
    screens::SharedScreenManager::set_animations_enabled(false);
    auto& sm = screens::shared_sm();
    // The order matters: the main screen takes over first, then the record screen leaves the
    // manager, and only then is it destroyed, so the manager never holds a dangling pointer.
    sm.set_current("main_screen");
    if (screen)
        sm.remove_widget(screen.get());
    screen.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void RecordScreenTest::make_screen()
{
    screen = std::make_unique<record::DatensatzScreen>();
    screens::shared_sm().add_widget(screen.get());
}

void RecordScreenTest::open_record(const register_file::DetailsMap& details)
{
    if (!screen)
        make_screen();
    // The details go in before the switch, so the screen already holds this resident when it
    // appears.
    screen->update_details(details);
    screens::shared_sm().set_current("datensatz_screen");
    QApplication::processEvents();
}

void RecordScreenTest::press(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    // Widgets a press replaced go now, so that the next lookup finds the new ones.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace recordtest
