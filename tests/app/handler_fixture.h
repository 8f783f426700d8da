#pragma once
// Base of the fixtures that test the shell's handlers on the window model: a Qt application
// for posted steps, the window and the shell's worker threads, stopped after each test.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

#include "window/shell_workers.h"
#include "window/main_window.h"

namespace veltra::app::test_support {

template <class Base = ::testing::Test>
class HandlerTest : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override {
        workers_.stop();
        Base::TearDown();
    }

    /// Runs posted steps until `done` holds, at most `limit_ms` milliseconds.
    template <class Done>
    void wait_until(Done done, int limit_ms = 5000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limit_ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    int argc_ = 1;
    char name_[8] = "test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
    window::MainWindow window_;
    window::ShellWorkers workers_;
};

}  // namespace veltra::app::test_support
