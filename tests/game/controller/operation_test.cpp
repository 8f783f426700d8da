/*
 * Pins down how an operation's kind, error and progress are turned into event names, window routes
 * and text lines. Tables drive the error and progress tests, and a failed row prints the name of
 * its case. The name and route tests need no setup, while the progress test creates a Qt
 * application, then switches the locale, and restores the old one at its end.
 */
#include "game/controller/operation.h"

#include <QCoreApplication>

#include <clocale>
#include <string>

#include <gtest/gtest.h>

namespace veltra::game {
namespace {

TEST(Operation, EventNames) {
    EXPECT_EQ(operation_name(OperationKind::Boot), "boot");
    EXPECT_EQ(operation_name(OperationKind::PackPoll), "pack_poll");
    EXPECT_EQ(operation_name(OperationKind::Install), "install");
    // InstallInto shares its event name with Install, so the name alone cannot tell the two kinds
    // apart.
    EXPECT_EQ(operation_name(OperationKind::InstallInto), "install");
    EXPECT_EQ(operation_name(OperationKind::FindJava), "find_java");
    EXPECT_EQ(operation_name(OperationKind::GameFolder), "game_folder");
    EXPECT_EQ(operation_name(OperationKind::Stop), "stop");
}

TEST(Operation, ErrorRoutes) {
    struct Case {
        GameErrorKind kind;
        std::string_view reason;
        bool settings;
        bool notice;
        std::string_view title;
    };
    // Integrity and Java lead to the settings, Cancelled opens nothing, and the other kinds listed
    // open the notice; no row opens both. Network and Busy share one reason.
    const Case cases[] = {
        {GameErrorKind::Cancelled, "cancelled", false, false, "Не удалось завершить операцию"},
        {GameErrorKind::Network, "operation_failed", false, true, "Не удалось завершить операцию"},
        {GameErrorKind::Integrity, "managed_files_failed", true, false, "Не удалось завершить операцию"},
        {GameErrorKind::Busy, "operation_failed", false, true, "Не удалось завершить операцию"},
        {GameErrorKind::Java, "java_validation_failed", true, false, "Не удалось завершить операцию"},
        {GameErrorKind::VeltraSession, "veltra_session_required", false, true, "Требуется вход Veltra"},
        {GameErrorKind::ConnectionAuth, "connection_not_confirmed", false, true, "Подключение не подтверждено"},
        {GameErrorKind::Process, "game_process_failed", false, true, "Игра завершилась с ошибкой"},
    };
    for (const auto& c : cases) {
        const auto route = error_route(c.kind);
        EXPECT_EQ(route.reason, c.reason) << kind_name(c.kind);
        EXPECT_EQ(route.open_settings, c.settings) << kind_name(c.kind);
        EXPECT_EQ(route.open_notice, c.notice) << kind_name(c.kind);
        EXPECT_EQ(route.title, c.title) << kind_name(c.kind);
    }
}

// The players' locale writes a decimal comma through printf; the Qt application takes the
// environment's locale when it is made, so the lines are checked after that and under
// ru_RU.UTF-8 whatever the environment says.
TEST(Operation, FractionAndDetailLine) {
    // These locals are declared before app because Qt refers to argc and argv for as long as the
    // application object lives.
    int argc = 1;
    char name[] = "operation_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    // With a null locale setlocale only reports the current one. The result is copied into a
    // string because later setlocale calls may overwrite the buffer it points to.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr) << "the ru_RU.UTF-8 locale is missing (scripts/setup)";
    struct Case {
        const char* name;
        ProgressUpdate update;
        float fraction;
        std::string detail;
    };
    const auto counts = [](std::uint64_t done, std::uint64_t total, std::uint64_t speed) {
        ProgressUpdate update{.determinate = true, .total = total, .status = "s", .detail = "Библиотеки",
                              .done = done, .files_done = 3, .files_total = 10, .bytes_per_second = speed};
        return update;
    };
    // A total up to 100,000 without a speed is shown as stages; a larger total or a nonzero speed
    // switches to files and megabytes of 1,048,576 bytes, so 5,242,880 of 10,485,760 reads
    // 5.0/10.0. A zero total gives fraction 0 instead of a division, and 7 of 5 is held at 1.
    const Case cases[] = {
        {"no counts", status_update("s", "Проверка"), 0.0F, "Проверка"},
        {"total 0", counts(5, 0, 0), 0.0F, "3/10 этапов · Библиотеки"},
        {"done over total", counts(7, 5, 0), 1.0F, "3/10 этапов · Библиотеки"},
        {"100,000 is stages", counts(50'000, 100'000, 0), 0.5F, "3/10 этапов · Библиотеки"},
        {"stages without a detail",
         ProgressUpdate{.determinate = true, .total = 3, .status = "s", .detail = "", .done = 2, .files_done = 2,
                        .files_total = 3},
         2.0F / 3.0F, "2/3 этапов"},
        {"100,001 is files", counts(0, 100'001, 0), 0.0F, "3/10 файлов · 0.0/0.1 МБ"},
        {"bytes", counts(5'242'880, 10'485'760, 0), 0.5F, "3/10 файлов · 5.0/10.0 МБ"},
        {"speed", counts(1'048'576, 4'194'304, 1'572'864), 0.25F, "3/10 файлов · 1.0/4.0 МБ · 1.5 МБ/с"},
        {"speed on a small total", counts(1, 4, 2'097'152), 0.25F, "3/10 файлов · 0.0/0.0 МБ · 2.0 МБ/с"},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(progress_fraction(c.update), c.fraction) << c.name;
        EXPECT_EQ(progress_detail_line(c.update), c.detail) << c.name;
    }
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
}  // namespace veltra::game
