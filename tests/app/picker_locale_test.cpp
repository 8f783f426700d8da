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
#include <ctime>
#include <fstream>

#include "testing/child.h"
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

const test::ChildRole picker_rows("picker-rows", [](const std::vector<std::string>& args) {
    print_picker_rows(args.at(0).c_str());
    return 0;
});

TEST(PickerLocale, APickerNamesTypesSizesAndDatesInRussianUnderCLocale) {
    test::TempDir dir;
    fs::create_directory(dir / "Сохранения");
    std::ofstream(dir / "notes.txt") << "x";
    const utimbuf december{a_december_morning(), a_december_morning()};
    ASSERT_EQ(::utime((dir / "Сохранения").c_str(), &december), 0);
    ASSERT_EQ(::utime((dir / "notes.txt").c_str(), &december), 0);

    test::TestChild child("picker-rows", {dir.path()},
                          {"LC_ALL=C.UTF-8", "LANG=C.UTF-8", "LANGUAGE=", "QT_QPA_PLATFORM=offscreen"});
    const auto ended = child.wait();
    const std::string& output = child.output();
    EXPECT_TRUE(ended && ended->success()) << test::describe_end(ended) << "\n" << output;
    EXPECT_NE(output.find("row: Сохранения |  | Папка | 17.12.2024 10:30\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("row: notes.txt | 1 байт"), std::string::npos) << output;
    EXPECT_NE(output.find(" | Текстовый документ | 17.12.2024 10:30\n"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace veltra::app
