#pragma once

// Screens registered in the one shared manager for a test, taken out again afterwards.

#include "screens/sharedscreen.h"
#include "support.h"

#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace screentest {

// Remembers every entry, with the manager's state at that moment.
template <class Base>
class Recording : public Base {
public:
    Recording(const QString& name, QStringList* log) : Base(name), log_(log) {}
    void on_enter() override
    {
        Base::on_enter();
        auto& sm = screens::shared_sm();
        log_->append(this->name() + (sm.current() == this->name() && sm.currentWidget() == this ? "" : " (early)"));
    }

private:
    QStringList* log_;
};

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override { screens::SharedScreenManager::set_animations_enabled(false); }

    void TearDown() override
    {
        auto& sm = screens::shared_sm();
        for (auto& screen : screens_)
            sm.remove_widget(screen.get());
        screens_.clear();
        sm.hide();
        sm.setWindowState(Qt::WindowNoState);
        screens::SharedScreenManager::set_animations_enabled(true);
        sm.set_transition({});
    }

    template <class S = screens::Screen>
    S* add(const QString& name)
    {
        auto screen = std::make_unique<Recording<S>>(name, &entered);
        auto* raw = screen.get();
        screens_.push_back(std::move(screen));
        screens::shared_sm().add_widget(raw);
        return raw;
    }

    void show_manager(QSize size = {800, 600})
    {
        auto& sm = screens::shared_sm();
        sm.resize(size);
        sm.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sm));
    }

    QStringList entered;

private:
    std::vector<std::unique_ptr<screens::Screen>> screens_;
};

// The same with a fresh temporary folder as working directory, for what the screens read from it.
class ScreensInTempDirTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        cwd_ = std::make_unique<testsupport::ScopedWorkingDir>(dir_.path());
    }
    void TearDown() override
    {
        ScreensTest::TearDown();
        cwd_.reset();
    }

    testsupport::TempDir dir_;

private:
    std::unique_ptr<testsupport::ScopedWorkingDir> cwd_;
};

} // namespace screentest
