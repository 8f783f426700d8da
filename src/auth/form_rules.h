#pragma once
// The vocabulary of the account screens: the launcher-side form rules and the fixed texts
// shown for the account API's error codes.

#include <cstdint>
#include <string>
#include <string_view>

#include "auth/error.h"

namespace veltra::auth {

/// One message per input of the account forms; an empty text means no message.
struct AuthFieldErrors {
    std::string code;
    std::string confirmation;
    std::string email;
    std::string nickname;
    std::string password;

    [[nodiscard]] bool empty() const {
        return code.empty() && confirmation.empty() && email.empty() && nickname.empty() && password.empty();
    }
    bool operator==(const AuthFieldErrors&) const = default;
};

/// What the account screens show for a failed request: field texts, or one general line
/// (empty exactly when a field text is set).
struct AuthMessages {
    AuthFieldErrors fields;
    std::string general;

    bool operator==(const AuthMessages&) const = default;
};

/// Account screens (`auth_page`); a form kind is the number of the screen its form is on.
enum AuthScreen : std::int32_t {
    kScreenCheck = 0,
    kScreenLogin = 1,
    kScreenRegister = 2,
    kScreenEmailCode = 3,
    kScreenRecovery = 4,
    kScreenRecoveryCode = 5,
    kScreenNewPassword = 6,
    kScreenSignedIn = 8,
};

/// Checks a form's inputs before it is sent. Pure.
[[nodiscard]] AuthFieldErrors validate_registration_form(std::int32_t form_kind, std::string_view nickname,
                                                         std::string_view email, std::string_view password,
                                                         std::string_view repeat, std::string_view code);

/// The texts for an error of a request sent from `form_kind`; reads only the error's code.
[[nodiscard]] AuthMessages account_error_messages(const Error& error, std::int32_t form_kind);

}  // namespace veltra::auth
