#include "app/pickers.h"

#include <gtest/gtest.h>

namespace veltra::app {
namespace {

PickResult chosen(const char* path) { return std::optional<std::filesystem::path>(path); }
PickResult cancelled() { return std::optional<std::filesystem::path>(); }
PickResult failed(const char* text) { return fail(std::string(text)); }

class PickerHandlersTest : public ::testing::Test {
protected:
    void use(PickResult folder, PickResult file = cancelled()) {
        Pickers pickers;
        pickers.folder = [folder] { return folder; };
        pickers.file = [file](const QString&, const QString&) { return file; };
        register_picker_handlers(window_, std::move(pickers));
        window_.on_apply_path_selected([this](const QString& path) { applied_ << path; });
    }

    window::MainWindow window_;
    QStringList applied_;
};

TEST_F(PickerHandlersTest, AFailureOpensTheMessageDialog) {
    use(failed(kFolderNotLocal), failed(kFilePickerFailure));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(window_.get_message_text(), QString::fromUtf8(kFolderNotLocal));
    EXPECT_TRUE(window_.get_message_visible());

    window_.set_message_visible(false);
    window_.choose_java_clicked();
    EXPECT_EQ(window_.get_message_text(), QString::fromUtf8(kFilePickerFailure));
    EXPECT_TRUE(window_.get_message_visible());
}

TEST_F(PickerHandlersTest, TheInstallFolderDialogGetsItsOwnLine) {
    window_.set_install_folder_visible(true);
    use(failed(kFolderPickerFailure));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(window_.get_install_folder_error(), QString::fromUtf8(kFolderPickerFailure));
    EXPECT_FALSE(window_.get_message_visible());

    use(chosen("/home/player/Игры"));
    window_.choose_install_folder_clicked();
    EXPECT_EQ(window_.get_install_folder_path(), QStringLiteral("/home/player/Игры"));
    EXPECT_EQ(window_.get_install_folder_error(), QString());
    EXPECT_TRUE(applied_.isEmpty());
}

TEST_F(PickerHandlersTest, OnlyAnotherFolderIsApplied) {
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

}  // namespace
}  // namespace veltra::app
