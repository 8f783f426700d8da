// The pickers speak Russian whatever the system's locale: under C.UTF-8 a picker's list names
// a folder's type, a file's size and type, and dates in Russian. On a real display the main
// window owns the picker, and its sizes, types and dates read whole.

#include "app/pickers.h"

#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "testing/child.h"
#include "testing/isolation.h"
#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

namespace fs = std::filesystem;

/// 17 December 2024, 10:30 local time.
std::time_t a_december_morning() {
    std::tm moment{};
    moment.tm_year = 2024 - 1900;
    moment.tm_mon = 11;
    moment.tm_mday = 17;
    moment.tm_hour = 10;
    moment.tm_min = 30;
    moment.tm_isdst = -1;
    return std::mktime(&moment);
}

/// A child's toolkit as the launcher sets it up: the application with the toolkit's Russian texts.
struct LauncherToolkit {
    int argc = 1;
    char name[10] = "app_tests";
    char* argv[2] = {name, nullptr};
    QApplication application{argc, argv};
    LauncherToolkit() { install_toolkit_translations(); }
};

// The child's part, in the locale its parent gave it: the launcher's toolkit set-up, then the
// file picker opened on `folder`, each row of its detailed list printed as
// "row: name | size | type | date".
void print_picker_rows(const char* folder) {
    LauncherToolkit toolkit;
    const auto dialog =
        file_picker_dialog(nullptr, QString::fromUtf8(folder), QStringLiteral("Текст (*.txt)"),
                           QStringLiteral("Выберите файл"));
    auto* view = dialog->findChild<QTreeView*>();
    if (view == nullptr) {
        std::printf("no detailed list\n");
        return;
    }
    const QAbstractItemModel* rows = view->model();
    if (!QTest::qWaitFor([&] { return rows->rowCount(view->rootIndex()) >= 2; }, 20'000)) {
        std::printf("rows never came: %d\n", static_cast<int>(rows->rowCount(view->rootIndex())));
    }
    for (int row = 0; row < rows->rowCount(view->rootIndex()); ++row) {
        QStringList cells;
        for (int column = 0; column < 4; ++column)
            cells << rows->index(row, column, view->rootIndex()).data().toString();
        std::printf("row: %s\n", cells.join(QStringLiteral(" | ")).toUtf8().constData());
    }
    std::fflush(stdout);
}

const test::ChildRole picker_rows("picker-rows", [](const std::vector<std::string>& args) {
    print_picker_rows(args.at(0).c_str());
    return 0;
});

// The child's part on the test's display: a saved header with the toolkit's narrow columns,
// the main window shown away from the screen's centre, then the file picker opened through
// the main window's pickers on `folder`. It prints whether the main window owns the dialog and
// whether the dialog stands over it, each cell of the size, type and date columns that is cut
// short, then cancels.
void print_picker_on_window(const char* folder) {
    LauncherToolkit toolkit;
    {
        // What the toolkit saves when its own dialog closes: columns sized for English texts.
        QFileDialog toolkit_own;
        QHeaderView* header = toolkit_own.findChild<QTreeView*>()->header();
        header->resizeSection(1, 63);
        header->resizeSection(2, 64);
        header->resizeSection(3, 110);
    }
    QWindow main;
    main.setGeometry(1000, 80, 800, 600);
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) std::printf("the main window never showed\n");

    const QDeadlineTimer rows_limit(20'000);
    QTimer look;
    look.callOnTimeout(&toolkit.application, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* view = dialog != nullptr ? dialog->findChild<QTreeView*>() : nullptr;
        if (view == nullptr) return;
        const QAbstractItemModel* rows = view->model();
        const int count = rows->rowCount(view->rootIndex());
        if (count < 3 && !rows_limit.hasExpired()) return;
        look.stop();
        std::printf("rows: %d\n", count);
        QWindow* owner =
            dialog->windowHandle() != nullptr ? dialog->windowHandle()->transientParent() : nullptr;
        std::printf("owner: %s\n", owner == &main ? "the main window" : "none");
        // Centred over the window, give or take the frame the toolkit allows for.
        const QPoint off = dialog->geometry().center() - main.geometry().center();
        if (std::abs(off.x()) <= 50 && std::abs(off.y()) <= 50) {
            std::printf("placed: over the main window\n");
        } else {
            std::printf("placed: %d, %d px from the main window's centre\n", off.x(), off.y());
        }
        const QHeaderView* header = view->header();
        if (header->length() > view->viewport()->width())
            std::printf("sideways: %d px in %d\n", header->length(), view->viewport()->width());
        for (int row = 0; row < count; ++row) {
            for (const int column : {1, 2, 3}) {
                const QModelIndex cell = rows->index(row, column, view->rootIndex());
                const int needed = view->sizeHintForIndex(cell).width();
                if (header->sectionSize(column) < needed)
                    std::printf("cut: \"%s\", %d px of %d\n",
                                cell.data().toString().toUtf8().constData(),
                                header->sectionSize(column), needed);
            }
        }
        std::fflush(stdout);
        dialog->reject();
    });
    look.start(20);
    const PickResult picked =
        dialog_pickers(main).file(QString::fromUtf8(folder), QStringLiteral("Все файлы (*)"),
                                  QStringLiteral("Выберите файл"));
    std::printf("picked: %s\n", picked && !*picked ? "nothing" : "something");
}

const test::ChildRole picker_on_window("picker-on-window", [](const std::vector<std::string>& args) {
    print_picker_on_window(args.at(0).c_str());
    return 0;
});

/// A folder as a picker shows it: a folder, a text file and an archive of a December morning.
class PickerLocale : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(dir_ / "Сохранения");
        std::ofstream(dir_ / "notes.txt") << "x";
        std::ofstream(dir_ / "Скины.zip") << std::string(43, 'z');
        const utimbuf december{a_december_morning(), a_december_morning()};
        for (const char* name : {"Сохранения", "notes.txt", "Скины.zip"})
            ASSERT_EQ(::utime((dir_ / name).c_str(), &december), 0) << name;
    }

    /// The environment of a child that keeps the toolkit's saved state in this test's folder.
    [[nodiscard]] std::vector<std::string> environment(std::vector<std::string> more) const {
        more.push_back("XDG_CONFIG_HOME=" + (config_ / "config").string());
        return more;
    }

    test::TempDir dir_;
    test::TempDir config_;
};

TEST_F(PickerLocale, APickerNamesTypesSizesAndDatesInRussianUnderCLocale) {
    test::TestChild child(
        "picker-rows", {dir_.path()},
        environment({"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE=", "QT_QPA_PLATFORM=offscreen"}));
    const auto ended = child.wait();
    const std::string& output = child.output();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << "\n" << output;
    EXPECT_NE(output.find("row: Сохранения |  | Папка | 17.12.2024 10:30\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("row: notes.txt | 1 байт"), std::string::npos) << output;
    EXPECT_NE(output.find(" | Текстовый документ | 17.12.2024 10:30\n"), std::string::npos)
        << output;
}

TEST_F(PickerLocale, TheMainWindowOwnsAPickerWhoseRowsReadWhole) {
    ASSERT_TRUE(test::use_own_display());
    test::TestChild child("picker-on-window", {dir_.path()}, environment({"QT_QPA_PLATFORM=xcb"}));
    const auto ended = child.wait();
    const std::string& output = child.output();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << "\n" << output;
    EXPECT_NE(output.find("rows: 3\n"), std::string::npos) << output;
    EXPECT_NE(output.find("owner: the main window\n"), std::string::npos) << output;
    EXPECT_NE(output.find("placed: over the main window\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("sideways:"), std::string::npos) << output;
    EXPECT_EQ(output.find("cut:"), std::string::npos) << output;
    EXPECT_NE(output.find("picked: nothing\n"), std::string::npos) << output;
}

}  // namespace
}  // namespace veltra::app
