// The pickers speak Russian whatever the system's locale: under C.UTF-8 a picker's list names
// a folder's type, a file's size and type, and dates in Russian.

#include "app/pickers.h"

#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QFileDialog>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "testing/rerun.h"
#include "testing/temp_dir.h"

namespace veltra::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kPickerFolder = "VELTRA_PICKER_FOLDER";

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

// The child's part, in the locale its parent gave it: the launcher's toolkit set-up, then the
// file picker opened on `folder`, each row of its detailed list printed as
// "row: name | size | type | date".
void print_picker_rows(const char* folder) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    install_toolkit_translations();
    const auto dialog =
        file_picker_dialog(QString::fromUtf8(folder), QStringLiteral("Текст (*.txt)"),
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

TEST(PickerLocale, APickerNamesTypesSizesAndDatesInRussianUnderCLocale) {
    if (const char* folder = std::getenv(kPickerFolder)) {
        print_picker_rows(folder);
        return;
    }
    test::TempDir dir;
    fs::create_directory(dir / "Сохранения");
    std::ofstream(dir / "notes.txt") << "x";
    const utimbuf december{a_december_morning(), a_december_morning()};
    ASSERT_EQ(::utime((dir / "Сохранения").c_str(), &december), 0);
    ASSERT_EQ(::utime((dir / "notes.txt").c_str(), &december), 0);

    auto child = test::rerun_current_test({std::string(kPickerFolder) + "=" + dir.path().string(),
                                           "LC_ALL=C.UTF-8", "LANG=C.UTF-8",
                                           "LANGUAGE=", "QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(child);
    const std::string output = test::read_output(*child, 60s);
    const auto ended = child->wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << output;
    EXPECT_NE(output.find("row: Сохранения |  | Папка | 17.12.2024 10:30\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("row: notes.txt | 1 байт"), std::string::npos) << output;
    EXPECT_NE(output.find(" | Текстовый документ | 17.12.2024 10:30\n"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace veltra::app
