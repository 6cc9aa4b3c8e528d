#include "register_fixture.h"

#include "core/csv.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include "widgets/dropdown_menu.h"
#include "widgets/text_field.h"
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include "gui_wait.h"

namespace regtest {

std::string uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

Row resident(int n, const std::string& nachname, const std::string& ort)
{
    return {uuid(n), "Herr", "Vorname" + std::to_string(n), nachname, "Weg", std::to_string(n), ort, "48900"};
}

Workspace::Workspace() : cwd_(dir_.path())
{
    testsupport::write_file(dir_ / "config.ini",
                            "[API]\nurl = http://127.0.0.1:9\n\n[PROXY]\nhttp = \nhttps = \n\n"
                            "[DATABASE]\npath_database = register.csv\npath_qrcodes = qrcodes.csv\n\n"
                            "[WINDOW]\nwidth = 1920\nheight = 1080\nsize_set = True\n\n"
                            "[USER]\nremember = False\nusername = \nfirstname = \nlastname = \ntelephone = \n\n");
}

void Workspace::write_register(const std::vector<Row>& rows, std::string_view line_end) const
{
    write_bytes(core::csv::format(rows, line_end));
}

void Workspace::write_bytes(std::string_view bytes) const { testsupport::write_file(register_path(), bytes); }

std::string Workspace::bytes() const { return testsupport::read_file(register_path()); }

std::vector<Row> Workspace::rows() const { return core::csv::parse(core::csv::translate_newlines(bytes())); }

LockHolder::LockHolder(const std::filesystem::path& file, int hold_ms, const Row& append)
    : process_(std::make_unique<QProcess>())
{
    QStringList args{QString::fromStdString(std::filesystem::absolute(file).string()), QString::number(hold_ms)};
    for (const auto& value : append)
        args << QString::fromStdString(value);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QString::fromStdString(testsupport::build_program("register_lock_holder").string()), args);
    if (!process_->waitForStarted(10000))
        ADD_FAILURE() << "register_lock_holder did not start";
}

LockHolder::~LockHolder()
{
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(10000))
        process_->kill();
}

void LockHolder::wait_locked()
{
    while (!process_->canReadLine()) {
        if (!process_->waitForReadyRead(10000)) {
            ADD_FAILURE() << "register_lock_holder did not report its lock";
            return;
        }
    }
    EXPECT_EQ(process_->readLine().trimmed().toStdString(), "locked");
}

void LockHolder::wait_finished()
{
    EXPECT_TRUE(process_->waitForFinished(10000));
    EXPECT_EQ(process_->exitCode(), 0);
}

bool LockHolder::running() const { return process_->state() == QProcess::Running; }

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
}

StdoutCapture::~StdoutCapture()
{
    if (active_)
        ::testing::internal::GetCapturedStdout();
}

std::vector<std::string> StdoutCapture::lines()
{
    std::fflush(stdout);
    active_ = false;
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

QWidget* visible_window(const QString& object_name)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->objectName() == object_name)
            return w;
    }
    return nullptr;
}

int visible_count(const QString& object_name)
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() && w->objectName() == object_name;
    return n;
}

void click_child(QWidget* parent, const QString& button_name)
{
    ASSERT_NE(parent, nullptr);
    auto* button = parent->findChild<QPushButton*>(button_name);
    ASSERT_NE(button, nullptr) << button_name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void close_dialogs()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<widgets::Dialog*>(w); dialog && dialog->isVisible())
            dialog->dismiss();
    }
    QApplication::processEvents();
}

void type_into(QWidget* field, const QString& text)
{
    field->setFocus();
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, c.toLatin1());
        } else {
            // QTest knows only ASCII key names; an umlaut comes with its own key and text
            QTest::sendKeyEvent(QTest::Click, field, static_cast<Qt::Key>(c.toUpper().unicode()), QString(c),
                                Qt::NoModifier);
        }
    }
}

void clear_by_keys(QWidget* field)
{
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
}

void ListTest::SetUpTestSuite()
{
    screens::SharedScreenManager::set_animations_enabled(false);
    auto& sm = screens::shared_sm();
    if (host_)
        return;
    host_ = new screens::Screen("main_screen");
    new QVBoxLayout(host_);
    record_ = new FakeRecordScreen;
    sm.add_widget(host_);
    sm.add_widget(record_);
    sm.resize(1400, 800);
    sm.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
}

void ListTest::SetUp()
{
    screens::shared_sm().set_current("main_screen");
    record_->received.clear();
}

void ListTest::TearDown()
{
    register_file::testing::before_lock = nullptr;
    close_dialogs();
    delete rv;
}

void ListTest::make_list()
{
    rv = new register_file::RV;
    auto* bar = new QWidget;
    auto* bar_layout = new QHBoxLayout(bar);
    for (const auto& column : register_file::RV::columns)
        bar_layout->addWidget(rv->search_inputs.at(column));
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(bar);
    layout->addWidget(rv);
    host_->layout()->addWidget(box);
    box->show();
    // the list is deleted with its box
    QObject::connect(rv, &QObject::destroyed, box, &QObject::deleteLater);
    QApplication::processEvents();
}

std::vector<std::string> ListTest::shown_uuids() const
{
    std::vector<std::string> out;
    for (int i = 0; i < model()->rowCount(); ++i)
        out.push_back(register_file::Card::get_selected_data_uuid(model()->index(i)));
    return out;
}

QPoint ListTest::card_center(int shown_row) const
{
    QModelIndex index = model()->index(shown_row);
    rv->scrollTo(index);
    return rv->visualRect(index).center();
}

void ListTest::click(int shown_row, Qt::MouseButton button)
{
    QTest::mouseClick(rv->viewport(), button, {}, card_center(shown_row));
}

void ListTest::double_click(int shown_row)
{
    QTest::mouseDClick(rv->viewport(), Qt::LeftButton, {}, card_center(shown_row));
}

QColor ListTest::card_colour(int shown_row) const
{
    QRect r = rv->visualRect(model()->index(shown_row));
    return rv->viewport()->grab().toImage().pixelColor(r.left() + 3, r.center().y());
}

void ListTest::choose_bearbeiten()
{
    TELVA_TRY_VERIFY(rv->menu->isVisible());
    QAction* action = rv->menu->actions().value(0);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Bearbeiten");
    QTest::mouseClick(rv->menu, Qt::LeftButton, {}, rv->menu->actionGeometry(action).center());
}

} // namespace regtest
