// The saved session when the desktop's keyring does not answer: each step fails with its own
// text, which names the keyring.

#include "auth/saved_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/rerun.h"
#include "testing/temp_dir.h"

namespace veltra::auth {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNoKeyring = "VELTRA_NO_KEYRING";

// The child's part, on a session bus that does not exist (the secret store connects once per
// process, so the test runs again for it).
void expect_keyring_texts() {
    const std::string target = credential_target("https://accounts.veltra.example");
    const Saved saved{"https://accounts.veltra.example", SecretText(std::string_view("refresh")),
                      "rotation", false};
    const struct {
        const char* step;
        AuthResult<void> result;
        const char* text;
    } cases[] = {
        {"read", load_saved_session(target).map([](auto&&) {}),
         "Не удалось прочитать защищённую сессию из связки ключей."},
        {"save", save_saved_session(target, saved),
         "Связка ключей не разрешила сохранить сессию. Вход не завершён."},
        {"delete", delete_saved_session(target), "Не удалось удалить сессию из связки ключей."},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.step;
        EXPECT_EQ(c.result.error(), local_error(c.text)) << c.step;
    }
}

TEST(SavedSession, WithoutAnAnsweringKeyringEachStepNamesTheKeyring) {
    if (std::getenv(kNoKeyring) != nullptr) {
        expect_keyring_texts();
        return;
    }
    veltra::test::TempDir dir;
    auto child = veltra::test::rerun_current_test(
        {std::string(kNoKeyring) + "=1",
         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
    ASSERT_TRUE(child);
    const std::string output = veltra::test::read_output(*child, 60s);
    const auto ended = child->wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << output;
}

}  // namespace
}  // namespace veltra::auth
