#include "update/update_layout.h"

#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace veltra::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotPlainDir = "Каталог обновления должен быть обычной папкой приложения.";
constexpr const char* kNotPlainFile = "Недопустимый файл в каталоге обновления.";

TEST(UpdateSource, AcceptsOnlyAPlainHttpsDomainOnPort443) {
    constexpr const char* kRefused = "Недопустимый источник обновления приложения.";
    const struct {
        const char* base;
        const char* result;  // nullptr: refused with `error`
        const char* error;
    } cases[] = {
        {"https://updates.veltra.example/updates/", "https://updates.veltra.example/updates/beta/",
         nullptr},
        {"https://updates.veltra.example:443/updates",
         "https://updates.veltra.example/updates/beta/", nullptr},
        {"http://updates.veltra.example/updates/", nullptr, kRefused},
        {"https://updates.veltra.example:8443/updates/", nullptr, kRefused},
        {"https://user@updates.veltra.example/updates/", nullptr, kRefused},
        {"https://user:secret@updates.veltra.example/updates/", nullptr, kRefused},
        {"https://updates.veltra.example/updates/?v=1", nullptr, kRefused},
        {"https://updates.veltra.example/updates/#top", nullptr, kRefused},
        {"https://127.0.0.1/updates/", nullptr, kRefused},
        {"https://[::1]/updates/", nullptr, kRefused},
        {"https://localhost/updates/", nullptr, kRefused},
        {"https://a.LOCALHOST/updates/", nullptr, kRefused},
        // Read by the URL standard: its reading of the address, and its own error text.
        {"https:updates.veltra.example/updates/", "https://updates.veltra.example/updates/beta/",
         nullptr},
        {"https://@updates.veltra.example/updates/", "https://updates.veltra.example/updates/beta/",
         nullptr},
        {"https://UPDATES.Veltra.example/updates", "https://updates.veltra.example/updates/beta/",
         nullptr},
        {"https://updates.veltra.example/updates/?", nullptr, kRefused},
        {"https://127.1/updates/", nullptr, kRefused},
        {"https://999.999.999.999/updates/", nullptr, "IPv4-out-of-range-part"},
        {"https://upd ates.veltra.example/updates/", nullptr, "domain-invalid-code-point"},
        {"/updates/", nullptr, "missing-scheme-non-relative-URL"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.base);
        auto source = update_source_from(item.base);
        if (item.result == nullptr) {
            ASSERT_FALSE(source);
            EXPECT_EQ(source.error(), item.error);
        } else {
            ASSERT_TRUE(source) << source.error();
            EXPECT_EQ(*source, item.result);
        }
    }
}

class UpdateLayout : public ::testing::Test {
protected:
    UpdateLayout() { std::ofstream(temp_ / "veltra-launcher") << "launcher"; }
    veltra::test::TempDir temp_;
};

TEST_F(UpdateLayout, CreatesTheFoldersAndRefusesALinkedUpdateFolder) {
    auto layout = layout_from_dir(temp_.path());
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_TRUE(fs::is_directory(layout->channel_dir));
    EXPECT_EQ(layout->channel_dir, fs::canonical(temp_.path()) / ".veltra-launcher-updates/beta");

    veltra::test::TempDir other;
    std::ofstream(other / "veltra-launcher") << "launcher";
    fs::create_directory(other / "elsewhere");
    fs::create_directory_symlink(other / "elsewhere", other / ".veltra-launcher-updates");
    auto linked = layout_from_dir(other.path());
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), kNotPlainDir);
    EXPECT_TRUE(fs::is_empty(other / "elsewhere"));
}

// Another process trying the operation lock of the install in <folder>: exit code 3 when it
// finds it busy, with the system's error for a held lock; 4 with any other error.
const veltra::test::ChildRole operation_lock_prober("try-operation-lock", [](const std::vector<std::string>& args) {
    const auto layout = layout_from_dir(args.at(0));
    if (!layout) return 4;
    const auto lock = open_operation_lock(*layout);
    if (lock) return 0;
    std::cout << lock.error() << std::endl;
    return lock.error() == std::make_error_code(std::errc::resource_unavailable_try_again).message() ? 3 : 4;
});

TEST_F(UpdateLayout, OperationLockIsExclusiveAcrossProcessesAndChecked) {
    auto layout = layout_from_dir(temp_.path()).value();
    {
        auto first = open_operation_lock(layout);
        ASSERT_TRUE(first) << first.error();
        // Another process finds it busy at once.
        veltra::test::TestChild prober("try-operation-lock", {temp_.path()});
        const auto probed = prober.wait();
        EXPECT_EQ(probed, (platform::ExitStatus{false, 3})) << veltra::test::describe_end(probed) << prober.output();
    }
    EXPECT_TRUE(open_operation_lock(layout));

    fs::remove(layout.updates_dir / "operation.lock");
    fs::create_directory(layout.updates_dir / "operation.lock");
    auto folder = open_operation_lock(layout);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), kNotPlainFile);
}

TEST_F(UpdateLayout, TufStoreHoldsPlainFilesOnly) {
    auto layout = layout_from_dir(temp_.path()).value();
    ASSERT_TRUE(prepare_tuf_dir(layout));
    fs::create_directory(layout.channel_dir / "tuf/sub");
    auto refused = prepare_tuf_dir(layout);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNotPlainFile);
}

TEST_F(UpdateLayout, TransactionsByIdAndGameFilesLock) {
    auto layout = layout_from_dir(temp_.path()).value();
    auto created = new_transaction(layout);
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(is_transaction_id(created->id));
    EXPECT_TRUE(open_transaction(layout.updates_dir, created->id));
    std::string upper = created->id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != created->id) {
        EXPECT_EQ(open_transaction(layout.updates_dir, upper).error(), "Некорректный идентификатор обновления.");
    }
    EXPECT_FALSE(open_transaction(layout.updates_dir, std::string(32, '0')));

    auto none = try_lock_game_files(temp_ / "game");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    fs::create_directory(temp_ / "game");
    auto missing = try_lock_game_files(temp_ / "game");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_ / "game/launcher.lock")));  // not created
    fs::create_symlink(temp_ / "elsewhere.lock", temp_ / "game/launcher.lock");
    auto linked = try_lock_game_files(temp_ / "game");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), kNotPlainFile);
    EXPECT_FALSE(fs::exists(temp_ / "elsewhere.lock"));  // not followed
    fs::remove(temp_ / "game/launcher.lock");
    std::ofstream(temp_ / "game/launcher.lock") << "";
    auto held = platform::FileLock::try_acquire(temp_ / "game/launcher.lock").value();
    auto busy = try_lock_game_files(temp_ / "game");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "Дождитесь завершения игровой операции.");
    held.release();
    auto taken = try_lock_game_files(temp_ / "game");
    ASSERT_TRUE(taken && *taken);
}

}  // namespace
}  // namespace veltra::update
