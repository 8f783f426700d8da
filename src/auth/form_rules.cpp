/*
 * Checks a form's inputs before sending and, after a failed request, turns the error's code into
 * the text to show. Validation picks its checks by form kind, and each check writes at most one
 * message into the result they share, so a field without a complaint stays empty. The error lookup
 * walks a fixed table in order and stops at the first row that fits both the code and the form.
 */
#include "auth/form_rules.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "support/utf8.h"

namespace veltra::auth {
namespace {

constexpr std::string_view kNicknameLength = "Введите никнейм: от 3 до 16 символов.";
constexpr std::string_view kNicknameChars = "Разрешены латинские буквы, цифры и _.";
constexpr std::string_view kEmailMissing = "Введите email.";
constexpr std::string_view kEmailInvalid = "Укажите корректный email.";
constexpr std::string_view kPasswordMissing = "Введите пароль.";
constexpr std::string_view kPasswordLength = "Пароль должен содержать от 8 до 128 символов.";
constexpr std::string_view kRepeatMissing = "Повторите пароль.";
constexpr std::string_view kRepeatMismatch = "Пароли не совпадают.";
constexpr std::string_view kCodeInvalid = "Введите шестизначный код из письма.";

// Compares ASCII ranges directly, so the locale has no influence and the bytes of a UTF-8 Cyrillic
// letter are refused.
bool is_word_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Length is counted in bytes and tested first. "Ян" takes 4 bytes, so it passes the length test
// and then gets the character message for its first byte.
void check_nickname(std::string_view nickname, AuthFieldErrors& out) {
    if (nickname.size() < 3 || nickname.size() > 16) {
        out.nickname = kNicknameLength;
        return;
    }
    for (char c : nickname) {
        if (!is_word_byte(c)) {
            out.nickname = kNicknameChars;
            return;
        }
    }
}

void check_email(std::string_view email, AuthFieldErrors& out) {
    // Surrounding white space is forgiven only for the check; the trimmed text is not handed back,
    // so the caller still holds the original.
    const std::string_view trimmed = trim_unicode_space(email);
    if (trimmed.empty()) {
        out.email = kEmailMissing;
        return;
    }
    bool has_space = false;
    // The loop has no increment of its own: next_code_point moves `pos` past what it read, which
    // lets spaces of several bytes be recognised too.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        if (is_unicode_white_space(next_code_point(trimmed, pos))) has_space = true;
    }
    const std::size_t first_at = trimmed.find('@');
    const std::size_t last_at = trimmed.rfind('@');
    // Besides the 254-byte limit, the position of the last @ decides: "a@b" passes with last_at 1,
    // "@b" fails with 0, and "a@" fails because 1 is size - 1. The early return for empty text
    // keeps that subtraction from wrapping.
    if (trimmed.size() > 254 || has_space || first_at == std::string_view::npos || last_at == 0 ||
        last_at == trimmed.size() - 1) {
        out.email = kEmailInvalid;
    }
}

void check_password(std::string_view password, AuthFieldErrors& out) {
    if (password.empty()) {
        out.password = kPasswordMissing;
        return;
    }
    // Counted in code points, not bytes: eight Cyrillic letters are 16 bytes but count as 8. A NUL
    // byte anywhere is refused with the same length message.
    const std::size_t chars = count_code_points(password);
    if (chars < 8 || chars > 128 || password.find('\0') != std::string_view::npos) out.password = kPasswordLength;
}

// Runs independently of the password check, so with both inputs empty each field gets its own
// "missing" message. The comparison is byte for byte.
void check_repeat(std::string_view password, std::string_view repeat, AuthFieldErrors& out) {
    if (repeat.empty()) {
        out.confirmation = kRepeatMissing;
    } else if (repeat != password) {
        out.confirmation = kRepeatMismatch;
    }
}

// Wants exactly six ASCII digits: "012345" passes. Nothing is trimmed, so "012345 " has size 7 and
// fails.
void check_code(std::string_view code, AuthFieldErrors& out) {
    bool ok = code.size() == 6;
    for (char c : code) ok = ok && c >= '0' && c <= '9';
    if (!ok) out.code = kCodeInvalid;
}

// Names the member of AuthMessages that receives a row's text; General stands for the line outside
// the fields.
enum class Field { Code, Confirmation, Email, Nickname, Password, General };

struct ErrorText {
    std::string_view code;
    std::vector<std::int32_t> forms;  // empty: every form
    Field field;
    std::string_view text;
};

const std::vector<ErrorText>& error_texts() {
    // Built once, on the first call. Rows may share a code as long as their form lists do not
    // overlap, otherwise the earlier row hides the later one. For invalid_code, forms 3 and 5 mark
    // the code field, while form 6 skips that row and takes the next one, a general line.
    static const std::vector<ErrorText> table = {
        {"invalid_email", {1, 2, 4}, Field::Email, "Укажите корректный email."},
        {"invalid_credentials", {1}, Field::Password, "Неверный email или пароль."},
        {"email_unverified", {1}, Field::Email, "Подтвердите почту. Код можно получить при регистрации."},
        {"invalid_nickname", {2}, Field::Nickname, "Никнейм: 3–16 латинских букв, цифр или _."},
        {"nickname_reserved", {2}, Field::Nickname, "Этот никнейм зарезервирован. Выберите другой."},
        {"nickname_disallowed", {2}, Field::Nickname, "Никнейм содержит запрещённое выражение. Выберите другой."},
        {"nickname_unavailable", {2}, Field::Nickname, "Никнейм недоступен. Выберите другой."},
        {"weak_password", {2, 6}, Field::Password, "Пароль должен содержать от 8 до 128 символов."},
        {"password_mismatch", {2, 6}, Field::Confirmation, "Пароли не совпадают."},
        {"invalid_code", {3, 5}, Field::Code, "Неверный или просроченный код. Проверьте письмо или запросите новый."},
        {"invalid_code", {6}, Field::General, "Срок восстановления истёк. Запросите новый код."},
        {"resend_wait", {}, Field::General, "Слишком много запросов. Повторите позже."},
        {"rate_limited", {}, Field::General, "Слишком много запросов. Повторите позже."},
        {"mail_not_configured", {}, Field::General, "Не удалось отправить письмо. Повторите позже."},
        {"mail_delivery_failed", {}, Field::General, "Не удалось отправить письмо. Повторите позже."},
        {"network", {}, Field::General, "Сервер недоступен. Проверьте подключение и попробуйте снова."},
        {"service_unavailable", {}, Field::General, "Сервер недоступен. Проверьте подключение и попробуйте снова."},
    };
    return table;
}

}  // namespace

AuthFieldErrors validate_registration_form(std::int32_t form_kind, std::string_view nickname, std::string_view email,
                                           std::string_view password, std::string_view repeat,
                                           std::string_view code) {
    AuthFieldErrors out;
    switch (form_kind) {
        case kScreenLogin:
            check_email(email, out);
            // Login asks only that a password is present; the 8 to 128 rule applies where a new
            // one is chosen.
            if (password.empty()) out.password = kPasswordMissing;
            break;
        case kScreenRegister:
            check_nickname(nickname, out);
            check_email(email, out);
            check_password(password, out);
            check_repeat(password, repeat, out);
            break;
        case kScreenEmailCode:
        case kScreenRecoveryCode:
            check_code(code, out);
            break;
        case kScreenRecovery:
            check_email(email, out);
            break;
        case kScreenNewPassword:
            check_password(password, out);
            check_repeat(password, repeat, out);
            break;
        // Kinds without inputs to check, such as kScreenCheck, and unknown numbers give an empty
        // result, which looks the same as a valid form.
        default:
            break;
    }
    return out;
}

AuthMessages account_error_messages(const Error& error, std::int32_t form_kind) {
    AuthMessages out;
    for (const ErrorText& row : error_texts()) {
        if (row.code != error.code) continue;
        if (!row.forms.empty() && std::find(row.forms.begin(), row.forms.end(), form_kind) == row.forms.end()) {
            continue;
        }
        switch (row.field) {
            case Field::Code: out.fields.code = row.text; break;
            case Field::Confirmation: out.fields.confirmation = row.text; break;
            case Field::Email: out.fields.email = row.text; break;
            case Field::Nickname: out.fields.nickname = row.text; break;
            case Field::Password: out.fields.password = row.text; break;
            case Field::General: out.general = row.text; break;
        }
        // Stopping at the first fitting row leaves exactly one text set.
        return out;
    }
    // Reached by codes without a row, such as "local", and by listed codes from a form outside
    // their list, such as weak_password from form 1. The error's own message is not used.
    out.general = "Не удалось выполнить запрос. Попробуйте снова.";
    return out;
}

}  // namespace veltra::auth
