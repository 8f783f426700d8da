#include "game/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <locale.h>

#include "support/json.h"

namespace veltra::game {
namespace {

TEST(GameErrors, CancellationTextAndCheck) {
    const GameError cancelled{GameErrorKind::Cancelled,
                              "Операция отменена. Загруженные части сохранены."};
    EXPECT_EQ(cancelled_error(), cancelled);
    CancelSignal signal;
    EXPECT_TRUE(ensure_not_cancelled(signal).has_value());
    signal.request_cancel();
    for (int i = 0; i < 2; ++i) {
        auto checked = ensure_not_cancelled(signal);
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), cancelled);
    }
}

TEST(GameErrors, HttpStatusKinds) {
    const std::pair<std::uint16_t, GameErrorKind> cases[] = {
        {408, GameErrorKind::Network}, {429, GameErrorKind::Network},
        {500, GameErrorKind::Network}, {503, GameErrorKind::Network},
        {599, GameErrorKind::Network}, {100, GameErrorKind::Invalid},
        {302, GameErrorKind::Invalid}, {403, GameErrorKind::Invalid},
        {404, GameErrorKind::Invalid}, {499, GameErrorKind::Invalid},
        {600, GameErrorKind::Invalid}, {65535, GameErrorKind::Invalid}};
    for (auto [status, kind] : cases) {
        EXPECT_EQ(http_status_error(status).kind, kind) << status;
    }
    EXPECT_EQ(http_status_error(503).message, "Сервер загрузки вернул HTTP 503.");
}

TEST(GameErrors, IoErrorKindsAndText) {
    struct Case {
        std::error_code error;
        GameErrorKind kind;
        std::string_view logged;  // the kind's name in the diagnostics log
    };
    const Case cases[] = {
        {std::error_code(ENOSPC, std::system_category()), GameErrorKind::NoSpace, "NoSpace"},
        {std::error_code(EDQUOT, std::system_category()), GameErrorKind::NoSpace, "NoSpace"},
        {std::make_error_code(std::errc::no_space_on_device), GameErrorKind::NoSpace, "NoSpace"},
        {std::error_code(EXDEV, std::system_category()), GameErrorKind::CrossDevice, "Io"},
        {std::error_code(EACCES, std::system_category()), GameErrorKind::Io, "Io"},
        {std::make_error_code(std::io_errc::stream), GameErrorKind::Io, "Io"},
    };
    for (const Case& c : cases) {
        const GameError error = io_error_to_game_error(c.error);
        EXPECT_EQ(error.kind, c.kind) << c.error.message();
        EXPECT_EQ(kind_name(error.kind), c.logged) << c.error.message();
        EXPECT_TRUE(error.message.starts_with("Ошибка файлов: ")) << error.message;
    }
    // The system's own text sits in between, in the system's language.
    const std::string full = io_error_to_game_error(std::error_code(ENOSPC, std::system_category())).message;
    EXPECT_TRUE(full.starts_with("Ошибка файлов: ") && full.ends_with(" (os error 28)")) << full;
    // An error the program made carries no system number.
    EXPECT_EQ(
        io_error_to_game_error(std::make_error_code(std::io_errc::stream)).message.find("os error"),
        std::string::npos);
}

// With the players' locale installed (scripts/setup), a system error reads in Russian, as it
// does on Windows; only the messages and character categories are switched, on this thread
// alone.
TEST(GameErrors, IoErrorTextFollowsTheMessagesLocale) {
    locale_t russian = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
    ASSERT_NE(russian, static_cast<locale_t>(nullptr)) << "the ru_RU.UTF-8 locale is not installed";
    const locale_t previous = uselocale(russian);
    const std::string text = io_error_to_game_error(std::error_code(EPERM, std::system_category())).message;
    uselocale(previous);
    freelocale(russian);
    EXPECT_EQ(text, "Ошибка файлов: Операция не позволена (os error 1)");
}

TEST(GameErrors, MetadataAndWriteAccessTexts) {
    EXPECT_EQ(
        invalid_metadata_error(JsonError{"line 1, column 2: bad"}),
        (GameError{GameErrorKind::Invalid, "Некорректные метаданные: line 1, column 2: bad"}));
    const GameError access =
        write_access_error("/games/Veltra", std::error_code(EACCES, std::system_category()));
    EXPECT_EQ(access.kind, GameErrorKind::Invalid);
    EXPECT_TRUE(access.message.starts_with("Нет доступа на запись в «/games/Veltra»: ") &&
                access.message.ends_with(" (os error 13)"))
        << access.message;
    // A folder name that is not UTF-8 is shown with a replacement character.
    const std::string replaced = write_access_error("/g\xFF", std::error_code(EACCES, std::system_category())).message;
    EXPECT_TRUE(replaced.starts_with("Нет доступа на запись в «/g\xEF\xBF\xBD»: ") && replaced.ends_with(" (os error 13)"))
        << replaced;
}

}  // namespace
}  // namespace veltra::game
