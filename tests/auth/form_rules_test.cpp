/*
 * Checks two pure functions behind the sign-in forms with tables of cases: one validates what the
 * user typed, the other turns an error code into messages. Both take a form number that decides
 * which inputs count or where a message goes, and both give texts per field. The tables pin the
 * exact user-visible Russian wording, so changing a text in the rules means changing it here too.
 * They need no server, worker or fixture.
 */
#include "auth/form_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::auth {
namespace {

// The inputs stand in the order nickname, email, password, repeat, code, which is not the order of
// the expected errors built by fields(). All are strings, so swapped columns would still compile.
struct FormCase {
    const char* name;
    int form;
    std::string nickname, email, password, repeat, code;
    AuthFieldErrors expected;
};

// Names the positions of AuthFieldErrors: code, confirmation, email, nickname, password. An empty
// string means that the field has no error, so a row expecting {} is one where the form is
// accepted.
AuthFieldErrors fields(std::string code, std::string confirmation, std::string email, std::string nickname,
                       std::string password) {
    return {std::move(code), std::move(confirmation), std::move(email), std::move(nickname), std::move(password)};
}

TEST(FormRules, ValidateRegistrationForm) {
    const std::string cyr5 = "ааааа";       // 10 bytes
    const std::string cyr9 = "ааааааааа";   // 18 bytes
    const std::string cyr8 = "пппппппп";    // 8 characters, 16 bytes
    // 240 + 1 + 13 = 254 bytes, the longest address accepted; the next row adds one byte and is
    // refused.
    const std::string long254 = std::string(240, 'a') + "@" + std::string(13, 'b');
    // The explicit length of 10 keeps the NUL and the letter after it. Without it the string would
    // end at the NUL and become eight ordinary characters, a valid password.
    const std::string with_nul("abcdefgh\0i", 10);
    // The form number selects the checks: 1 wants an email and a password, 2 the whole
    // registration, 3 and 5 a code, 4 only an email, 6 a password and its repeat, and 8 nothing.
    // Nickname length is measured in bytes before the letters are looked at: five Cyrillic letters
    // are 10 bytes and get the letters message, while nine are 18 bytes, over 16, and get the
    // length message. Spaces around an email are ignored, but a space after a code makes it wrong.
    const std::vector<FormCase> cases = {
        {"registration all empty", 2, "", "", "", "", "",
         fields("", "Повторите пароль.", "Введите email.", "Введите никнейм: от 3 до 16 символов.", "Введите пароль.")},
        {"two-letter nickname", 2, "ab", "a@b", "password1", "password1", "",
         fields("", "", "", "Введите никнейм: от 3 до 16 символов.", "")},
        {"good nickname", 2, "Ab_12cd", "a@b", "password1", "password1", "", {}},
        {"short cyrillic nickname", 2, cyr5, "a@b", "password1", "password1", "",
         fields("", "", "", "Разрешены латинские буквы, цифры и _.", "")},
        {"long cyrillic nickname", 2, cyr9, "a@b", "password1", "password1", "",
         fields("", "", "", "Введите никнейм: от 3 до 16 символов.", "")},
        {"e-mail with spaces around", 4, "", " \u00a0a@b.c\t", "", "", "", {}},
        {"last at sign ends", 4, "", "a@b@", "", "", "", fields("", "", "Укажите корректный email.", "", "")},
        {"starts with at sign", 4, "", "@b", "", "", "", fields("", "", "Укажите корректный email.", "", "")},
        {"space before at sign", 4, "", "a b@c", "", "", "", fields("", "", "Укажите корректный email.", "", "")},
        {"e-mail of 254 bytes", 4, "", long254, "", "", "", {}},
        {"e-mail of 255 bytes", 4, "", long254 + "b", "", "", "", fields("", "", "Укажите корректный email.", "", "")},
        {"cyrillic password of 8", 6, "", "", cyr8, cyr8, "", {}},
        {"password of 129", 6, "", "", std::string(129, 'x'), std::string(129, 'x'), "",
         fields("", "", "", "", "Пароль должен содержать от 8 до 128 символов.")},
        {"password with NUL", 6, "", "", with_nul, with_nul, "",
         fields("", "", "", "", "Пароль должен содержать от 8 до 128 символов.")},
        {"repeat differs in case", 6, "", "", "Password1", "password1", "", fields("", "Пароли не совпадают.", "", "", "")},
        {"sign-in one-character password", 1, "", "a@b", "x", "", "", {}},
        {"sign-in empty", 1, "", "", "", "", "", fields("", "", "Введите email.", "", "Введите пароль.")},
        {"five digits", 3, "", "", "", "", "12345", fields("Введите шестизначный код из письма.", "", "", "", "")},
        {"seven digits", 5, "", "", "", "", "1234567", fields("Введите шестизначный код из письма.", "", "", "", "")},
        {"digits with space", 3, "", "", "", "", "12345 ", fields("Введите шестизначный код из письма.", "", "", "", "")},
        {"full-width digits", 3, "", "", "", "", "１２３４５６", fields("Введите шестизначный код из письма.", "", "", "", "")},
        {"six digits", 5, "", "", "", "", "012345", {}},
        {"no form", 8, "", "", "", "", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_registration_form(c.form, c.nickname, c.email, c.password, c.repeat, c.code), c.expected)
            << c.name;
    }
}

// The same code can lead to different texts. On form 3 invalid_code marks the code field, but on
// form 6 it becomes a general message that the recovery has expired; weak_password marks the
// password on form 6 and falls back to the general text on form 1.
TEST(FormRules, ErrorMessagesByCodeAndForm) {
    struct Case {
        std::string code;
        int form;
        AuthFieldErrors fields;
        std::string general;
    };
    const std::string fallback = "Не удалось выполнить запрос. Попробуйте снова.";
    // In each row either one field or the general text is filled, not both. Codes are matched with
    // their case, so Invalid_Email gets the fallback.
    const std::vector<Case> cases = {
        {"invalid_email", 4, fields("", "", "Укажите корректный email.", "", ""), ""},
        {"invalid_credentials", 1, fields("", "", "", "", "Неверный email или пароль."), ""},
        {"email_unverified", 1, fields("", "", "Подтвердите почту. Код можно получить при регистрации.", "", ""), ""},
        {"invalid_nickname", 2, fields("", "", "", "Никнейм: 3\u201316 латинских букв, цифр или _.", ""), ""},
        {"nickname_reserved", 2, fields("", "", "", "Этот никнейм зарезервирован. Выберите другой.", ""), ""},
        {"nickname_disallowed", 2, fields("", "", "", "Никнейм содержит запрещённое выражение. Выберите другой.", ""), ""},
        {"nickname_unavailable", 2, fields("", "", "", "Никнейм недоступен. Выберите другой.", ""), ""},
        {"weak_password", 6, fields("", "", "", "", "Пароль должен содержать от 8 до 128 символов."), ""},
        {"weak_password", 1, {}, fallback},
        {"password_mismatch", 2, fields("", "Пароли не совпадают.", "", "", ""), ""},
        {"invalid_code", 3, fields("Неверный или просроченный код. Проверьте письмо или запросите новый.", "", "", "", ""), ""},
        {"invalid_code", 6, {}, "Срок восстановления истёк. Запросите новый код."},
        {"resend_wait", 3, {}, "Слишком много запросов. Повторите позже."},
        {"rate_limited", 1, {}, "Слишком много запросов. Повторите позже."},
        {"mail_delivery_failed", 2, {}, "Не удалось отправить письмо. Повторите позже."},
        {"mail_not_configured", 4, {}, "Не удалось отправить письмо. Повторите позже."},
        {"network", 0, {}, "Сервер недоступен. Проверьте подключение и попробуйте снова."},
        {"service_unavailable", 8, {}, "Сервер недоступен. Проверьте подключение и попробуйте снова."},
        {"local", 1, {}, fallback},
        {"server_error", 2, {}, fallback},
        {"Invalid_Email", 4, {}, fallback},
    };
    for (const auto& c : cases) {
        // The error's own message is a marker that appears in no expected text, which shows that
        // the wording comes from the code and the form alone.
        const AuthMessages messages = account_error_messages(Error{c.code, "ignored", true}, c.form);
        EXPECT_EQ(messages.fields, c.fields) << c.code << " on " << c.form;
        EXPECT_EQ(messages.general, c.general) << c.code << " on " << c.form;
    }
}

}  // namespace
}  // namespace veltra::auth
