// The saved session when the desktop's keyring does not answer: each step fails with its own
// text, which names the keyring.

#include "auth/saved_session.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testing/child.h"
#include "testing/temp_dir.h"

namespace veltra::auth {
namespace {

// Each step's text on a session bus that does not exist (the secret store connects once per
// process, so a child of its own runs the steps): prints every step that went otherwise and
// exits with their number.
const veltra::test::ChildRole keyring_steps("keyring-steps", [](const std::vector<std::string>&) {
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
    int otherwise = 0;
    for (const auto& c : cases) {
        if (c.result || c.result.error() != local_error(c.text)) {
            std::printf("%s: %s\n", c.step, c.result ? "succeeded" : c.result.error().message.c_str());
            ++otherwise;
        }
    }
    return otherwise;
});

TEST(SavedSession, WithoutAnAnsweringKeyringEachStepNamesTheKeyring) {
    veltra::test::TempDir dir;
    veltra::test::TestChild child("keyring-steps", {},
                                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
    const auto ended = child.wait();
    EXPECT_TRUE(ended && ended->success()) << veltra::test::describe_end(ended) << "\n" << child.output();
}

}  // namespace
}  // namespace veltra::auth
