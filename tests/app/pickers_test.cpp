/*
 * Checks what the folder and Java buttons do to the window when a picker succeeds, fails or is
 * cancelled, then the choice of a picker's starting folder and the toolkit's Russian texts. `use`
 * puts pickers with fixed answers behind the real handlers, so no dialog opens and a click has its
 * full effect before it returns. Tests then read the window's properties, along with the start
 * folders and applied paths that the fixture collects.
 */
#include "app/pickers.h"

#include "testing/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <fstream>

namespace veltra::app {
namespace {

// The three outcomes of a picker: a path, an empty optional for a cancelled dialog, or an error
// text. A cancel counts as a success without a value, so both layers have to be checked.
PickResult chosen(const char* path) { return std::optional<std::filesystem::path>(path); }
PickResult cancelled() { return std::optional<std::filesystem::path>(); }
PickResult failed(const char* text) { return fail(std::string(text)); }

class PickerHandlersTest : public ::testing::Test {
protected:
    void use(PickResult folder, PickResult file = cancelled()) {
        Pickers pickers;
        // The answer is captured by value because the picker runs on a later click, after `use`
        // has returned.
        pickers.folder = [this, folder](const QString& start) {
            starts_ << start;
            return folder;
        };
        // Filter and title are ignored; both pickers add to the same list, so `starts_` shows the
        // order of the clicks.
        pickers.file = [this, file](const QString& start, const QString&, const QString&) {
            starts_ << start;
            return file;
        };
        // Calling `use` again within a test must replace the earlier handlers and callback, not
        // add to them: OnlyAnotherFolderIsApplied calls it twice and expects a single applied
        // path.
        register_picker_handlers(window_, std::move(pickers));
        window_.on_apply_path_selected([this](const QString& path) { applied_ << path; });
    }

    window::MainWindow window_;
    QStringList applied_;
    QStringList starts_;  ///< the folder each picker was asked to start in
};

// A failure writes the dialog's text only: its title and whether it is open stay.
TEST_F(PickerHandlersTest, AFailureWritesOnlyTheMessageText) {
    // The two pickers fail with different constants, so the message text tells which of them ran.
    use(failed(kFolderNotLocal), failed(kFilePickerFailure));
    window_.set_message_title(QStringLiteral("Ошибка"));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(window_.get_message_text(), QString::fromUtf8(kFolderNotLocal));
    EXPECT_EQ(window_.get_message_title(), QStringLiteral("Ошибка"));
    EXPECT_FALSE(window_.get_message_visible());

    // The second half starts with the dialog open, to show that a failure does not close it
    // either.
    window_.set_message_visible(true);
    window_.choose_java_clicked();
    EXPECT_EQ(window_.get_message_text(), QString::fromUtf8(kFilePickerFailure));
    EXPECT_EQ(window_.get_message_title(), QStringLiteral("Ошибка"));
    EXPECT_TRUE(window_.get_message_visible());
}

TEST_F(PickerHandlersTest, TheInstallFolderDialogGetsItsOwnLine) {
    // This flag decides where the same button reports: to the install folder dialog's own line
    // while it is shown, otherwise to the message text.
    window_.set_install_folder_visible(true);
    use(failed(kFolderPickerFailure));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(window_.get_install_folder_error(), QString::fromUtf8(kFolderPickerFailure));
    EXPECT_FALSE(window_.get_message_visible());

    use(chosen("/home/player/Игры"));
    window_.choose_install_folder_clicked();
    // While this dialog is open a choice only fills in its path and clears the previous error;
    // nothing is applied yet.
    EXPECT_EQ(window_.get_install_folder_path(), QStringLiteral("/home/player/Игры"));
    EXPECT_EQ(window_.get_install_folder_error(), QString());
    EXPECT_TRUE(applied_.isEmpty());
}

TEST_F(PickerHandlersTest, OnlyAnotherFolderIsApplied) {
    // Choosing the folder already in use must not trigger the apply callback.
    window_.set_game_folder_path(QStringLiteral("/games/veltra"));
    use(chosen("/games/veltra"));
    window_.choose_install_folder_clicked();
    EXPECT_TRUE(applied_.isEmpty());

    use(chosen("/games/other"));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(applied_, QStringList{QStringLiteral("/games/other")});
}

TEST_F(PickerHandlersTest, CancellingChangesNothing) {
    use(cancelled(), cancelled());
    window_.choose_install_folder_clicked();
    window_.choose_java_clicked();
    EXPECT_TRUE(applied_.isEmpty());
    EXPECT_FALSE(window_.get_message_visible());
    EXPECT_EQ(window_.get_java_path(), QString());

    use(cancelled(), chosen("/usr/lib/jvm/21/bin/java"));
    window_.choose_java_clicked();
    EXPECT_EQ(window_.get_java_path(), QStringLiteral("/usr/lib/jvm/21/bin/java"));
}

TEST_F(PickerHandlersTest, TheJavaAndFolderPickersStartInTheGameFolder) {
    window_.set_game_folder_path(QStringLiteral("/games/veltra"));
    use(cancelled(), cancelled());
    window_.choose_install_folder_clicked();
    window_.choose_java_clicked();
    // One entry comes from the folder picker and one from the Java picker, in click order.
    EXPECT_EQ(starts_, (QStringList{QStringLiteral("/games/veltra"), QStringLiteral("/games/veltra")}));
}

TEST(PickerStartFolderTest, AnExistingFolderOrElseHome) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "игра");
    std::ofstream(dir / "file.txt") << "x";
    const QString home = QDir::homePath();
    // file.txt exists but is not a folder, so checking for existence alone would let it through.
    const struct {
        QString wanted;
        QString expected;
    } cases[] = {
        {QString::fromStdString((dir / "игра").string()), QString::fromStdString((dir / "игра").string())},
        {QString(), home},
        {QString::fromStdString((dir / "missing").string()), home},
        {QString::fromStdString((dir / "file.txt").string()), home},
    };
    for (const auto& c : cases) EXPECT_EQ(picker_start_folder(c.wanted), c.expected) << c.wanted.toStdString();
}

TEST(ToolkitTranslationsTest, TheFileDialogSpeaksRussian) {
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ASSERT_TRUE(install_toolkit_translations());
    // The first element names std::pair to fix the list's type; the braces after it follow. The
    // ampersands mark shortcut keys and are part of the lookup text.
    for (const auto& [context, source] : {std::pair{"QFileDialog", "Look in:"}, {"QFileDialog", "File &name:"},
                                          {"QPlatformTheme", "Cancel"}, {"QFileDialog", "&Open"}}) {
        const QString shown = QCoreApplication::translate(context, source);
        // translate returns the source text when it finds no translation, so a difference proves
        // one was found; the Cyrillic check then rules out another language.
        EXPECT_NE(shown, QString::fromUtf8(source)) << context << " " << source;
        EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("[а-яА-Я]")))) << shown.toStdString();
    }
}

}  // namespace
}  // namespace veltra::app
