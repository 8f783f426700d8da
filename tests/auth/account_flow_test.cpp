// The account worker against the local world's account API, with the real Secret Service.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "account_world.h"
#include "auth/account_requests.h"
#include "auth/game_auth.h"
#include "auth/saved_session.h"
#include "platform/secret_store.h"

namespace veltra::auth::test {
namespace {

using nlohmann::json;
using Request = AccountRequest;
using Event = AccountEvent;

constexpr const char* kEmail = "player@veltra.example";
// Also the text searched for in the files on disk, so it must not be something that could occur
// there by chance.
constexpr const char* kPassword = "correct-horse";

/// Every byte of every file under the folder, in one text.
std::string all_file_bytes(const std::filesystem::path& root) {
    // Binary mode and the iterator form of append keep zero bytes, so a token inside a binary file
    // is found as well. A root that cannot be opened gives an empty text.
    std::string bytes;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Folders and other entries that are not regular files are passed over; the walk still
        // goes down into the folders.
        if (!it->is_regular_file(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return bytes;
}

using AccountFlow = AccountWorldTest;

TEST_F(AccountFlow, SignInRestartRefreshesLogoutDeletes) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    submit(Request::CheckSession{}, kScreenCheck);
    // With nothing stored, the check ends signed out and without a notice, unlike the notice after
    // a logout or a refused refresh.
    EXPECT_EQ(events_.next_as<Event::SignedOut>().notice, "");

    sign_in(kEmail, kPassword);
    auto stored = load_saved_session(credential_target(base_));
    // The result has two layers: the outer one says whether the store could be read, the inner one
    // whether it holds a record. Both are checked before the fields are used.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->server, base_);
    EXPECT_FALSE((*stored)->pending_logout);
    EXPECT_EQ((*stored)->rotation_id.size(), 64u);

    // A new launcher run finds the stored session and renews it.
    start_worker();
    submit(Request::CheckSession{}, kScreenCheck);
    EXPECT_EQ(events_.next_as<Event::SignedIn>().user.nickname, "Player_1");
    // One call in total, so neither the first check with an empty store nor the password sign-in
    // asked for a refresh.
    EXPECT_EQ(calls("/v1/session/refresh"), 1u);
    auto renewed = load_saved_session(credential_target(base_));
    ASSERT_TRUE(renewed && *renewed);
    // A successful refresh replaces both the token and the rotation id; after a failed one, as in
    // NetworkFailureKeepsTheSession, both stay the same.
    EXPECT_NE((*renewed)->refresh.view(), (*stored)->refresh.view());
    EXPECT_NE((*renewed)->rotation_id, (*stored)->rotation_id);

    submit(Request::Logout{}, kScreenSignedIn);
    EXPECT_EQ(events_.next_as<Event::SignedOut>().notice, "Вы вышли из аккаунта.");
    auto gone = load_saved_session(credential_target(base_));
    // The read must succeed before an empty record means anything; a store that failed to answer
    // would prove no deletion.
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    // The logout has to end the session on the server too, not just delete the local record.
    EXPECT_EQ(api_->live_sessions(), 0u);

    // No token or password reached a file, and the stored record never held an access token.
    const std::string files = all_file_bytes(data_.path());
    EXPECT_EQ(files.find(kPassword), std::string::npos);
    // Covers the tokens from the sign-in and from the refresh, so a replaced token left in a file
    // is found as well.
    for (const std::string& token : api_->issued_tokens()) {
        EXPECT_EQ(files.find(token), std::string::npos);
    }
}

TEST_F(AccountFlow, StoredRecordHoldsOnlyTheRefreshToken) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    sign_in(kEmail, kPassword);
    // Reads the raw secret instead of going through load_saved_session, so the test sees exactly
    // what was written.
    auto blob = platform::read_secret(credential_target(base_));
    ASSERT_TRUE(blob && *blob);
    const auto tokens = api_->issued_tokens();
    // The indices below rely on this order and on there having been a single sign-in.
    ASSERT_EQ(tokens.size(), 2u);  // access, refresh
    EXPECT_EQ((*blob)->find(tokens[0]), std::string::npos);
    EXPECT_NE((*blob)->find(tokens[1]), std::string::npos);
    // ordered_json keeps the order of insertion, so the comparison fixes the member order along
    // with the values, and an extra member would fail it.
    nlohmann::ordered_json expected;
    expected["server"] = base_;
    expected["refresh"] = tokens[1];
    // The id is not known to the test in advance, so it is taken from the record itself; the
    // comparison then checks its place and not its value.
    expected["rotation_id"] = json::parse(**blob).at("rotation_id");
    expected["pending_logout"] = false;
    EXPECT_EQ(**blob, expected.dump());
}

TEST_F(AccountFlow, RegistrationWithEmailCode) {
    start_worker();
    // The address is sent as typed; the world, like a real service may, trims it.
    submit(Request::Register{"New_Player", std::string("  ") + kEmail + " ", SecretText(std::string(kPassword))},
           kScreenRegister);
    auto sent = events_.next_as<Event::ScreenChange>();
    EXPECT_EQ(sent.notice, "Если регистрация доступна, на указанный адрес отправлен код.");
    EXPECT_EQ(sent.screen, kScreenEmailCode);
    EXPECT_EQ(sent.resend_seconds, 60);
    auto code = api_->last_code(kEmail);
    ASSERT_TRUE(code);

    // Picks a code sure to differ from the real one: "111111" if that happens to be "000000",
    // otherwise "000000".
    const std::string wrong = *code == "000000" ? "111111" : "000000";
    submit(Request::VerifyEmail{wrong}, kScreenEmailCode);
    auto failed = events_.next_as<Event::RequestFailed>();
    // A wrong code leaves the user on the same screen, and the real code can still be replaced by
    // a resend.
    EXPECT_EQ(failed.screen, kScreenEmailCode);
    EXPECT_EQ(failed.messages.fields.code, "Неверный или просроченный код. Проверьте письмо или запросите новый.");

    submit(Request::ResendEmailCode{}, kScreenEmailCode);  // within a minute: refused
    EXPECT_EQ(events_.next_as<Event::RequestFailed>().messages.general, "Слишком много запросов. Повторите позже.");

    // The refusal above came from the world's waiting time, so setting it to zero lets the next
    // resend through without a real minute passing.
    api_->set_resend_wait(std::chrono::seconds(0));
    submit(Request::ResendEmailCode{}, kScreenEmailCode);
    // Still 60 although the world now waits zero seconds: the countdown shown does not follow the
    // world's setting.
    EXPECT_EQ(events_.next_as<Event::ScreenChange>().resend_seconds, 60);
    // Read again after the resend, because the first code may no longer be the current one.
    auto resent = api_->last_code(kEmail);
    ASSERT_TRUE(resent);

    // A confirmed address signs the user in directly, with no separate login.
    submit(Request::VerifyEmail{*resent}, kScreenEmailCode);
    EXPECT_EQ(events_.next_as<Event::SignedIn>().user.nickname, "New_Player");
}

TEST_F(AccountFlow, PasswordRecovery) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    // The notice is worded so that it does not reveal whether the address has an account.
    submit(Request::RequestPasswordReset{kEmail}, kScreenRecovery);
    auto sent = events_.next_as<Event::ScreenChange>();
    EXPECT_EQ(sent.notice, "Если восстановление доступно, на указанный адрес отправлен код.");
    EXPECT_EQ(sent.screen, kScreenRecoveryCode);
    auto code = api_->last_code(kEmail);
    ASSERT_TRUE(code);

    submit(Request::VerifyResetCode{*code}, kScreenRecoveryCode);
    auto verified = events_.next_as<Event::ScreenChange>();
    EXPECT_EQ(verified.notice, "");
    EXPECT_EQ(verified.screen, kScreenNewPassword);
    // No letter goes out in this step, so there is no notice and no resend countdown.
    EXPECT_EQ(verified.resend_seconds, 0);

    submit(Request::ResetPassword{SecretText(std::string("new-password-1")), SecretText(std::string("new-password-2"))},
           kScreenNewPassword);
    // A mismatch does not use up the verified recovery: the next request succeeds without a new
    // code.
    EXPECT_EQ(events_.next_as<Event::RequestFailed>().messages.fields.confirmation, "Пароли не совпадают.");

    submit(Request::ResetPassword{SecretText(std::string("new-password-1")), SecretText(std::string("new-password-1"))},
           kScreenNewPassword);
    EXPECT_EQ(events_.next_as<Event::SignedOut>().notice, "Пароль изменён. Войдите с новым паролем.");

    // The old password has to stop working, not merely the new one start; the sign-in below covers
    // the second half.
    submit(Request::Login{kEmail, SecretText(std::string(kPassword))}, kScreenLogin);
    EXPECT_EQ(events_.next_as<Event::RequestFailed>().messages.fields.password, "Неверный email или пароль.");
    sign_in(kEmail, "new-password-1");
}

TEST_F(AccountFlow, RefreshAnswered401SignsOut) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    sign_in(kEmail, kPassword);
    // Ends the session on the server alone; the worker and the store still hold theirs and learn
    // of it from the refused refresh.
    api_->revoke_sessions(kEmail);
    submit(Request::CheckSession{}, kScreenCheck);
    EXPECT_EQ(events_.next_as<Event::SignedOut>().notice, "Войдите снова, чтобы продолжить.");
    auto gone = load_saved_session(credential_target(base_));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
    // The stored record is already gone here; this checks that the session held in memory was
    // dropped too, as a game permit can no longer be had.
    auto game = request_game_authorisation(service_, GameAuthRequest{GameAuthRequest::FetchPermit{"veltra"}});
    ASSERT_FALSE(game);
    EXPECT_EQ(game.error().code, "veltra_session_required");
}

TEST_F(AccountFlow, NetworkFailureKeepsTheSession) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    sign_in(kEmail, kPassword);
    auto before = load_saved_session(credential_target(base_));
    ASSERT_TRUE(before && *before);

    devserver::Fault cut;
    // The refresh gets no usable answer. Unlike a 401, that says nothing about the session, so it
    // must not be thrown away.
    cut.cut_after = 0;
    world_->server().set_fault(host_, path("/v1/session/refresh"), cut);
    submit(Request::CheckSession{}, kScreenCheck);
    EXPECT_EQ(events_.next_as<Event::CheckScreen>().message,
              "Сервер недоступен. Проверьте подключение и попробуйте снова.");
    auto after = load_saved_session(credential_target(base_));
    ASSERT_TRUE(after && *after);
    // With token and rotation id both unchanged in the store, the later check can repeat the very
    // same refresh.
    EXPECT_EQ((*after)->refresh.view(), (*before)->refresh.view());
    EXPECT_EQ((*after)->rotation_id, (*before)->rotation_id);
    // The held session still serves the game.
    EXPECT_TRUE(request_game_authorisation(service_, GameAuthRequest{GameAuthRequest::FetchPermit{"veltra"}}));

    // The same request_id travels again; the server answers it as it did the first time.
    world_->server().clear_faults();
    submit(Request::CheckSession{}, kScreenCheck);
    // next_as fails on another kind of event, so the call is the check and its value is not
    // needed.
    events_.next_as<Event::SignedIn>();
}

TEST_F(AccountFlow, LogoutWhileUnreachableIsFinishedByTheNextCheck) {
    api_->add_account(kEmail, "Player_1", kPassword);
    start_worker();
    sign_in(kEmail, kPassword);
    devserver::Fault down;
    down.cut_after = 0;
    world_->server().set_fault(host_, path("/v1/logout"), down);
    submit(Request::Logout{}, kScreenSignedIn);
    // The failed logout reports neither a signed-out nor a signed-in state, but a check screen
    // from which it can be tried again.
    EXPECT_EQ(events_.next_as<Event::CheckScreen>().message, "Выход пока не завершён. Повторите позже.");
    auto pending = load_saved_session(credential_target(base_));
    ASSERT_TRUE(pending && *pending);
    // The record is kept with this mark instead of being deleted, because its token is still
    // needed to end the session on the server.
    EXPECT_TRUE((*pending)->pending_logout);

    world_->server().clear_faults();
    submit(Request::CheckSession{}, kScreenCheck);
    EXPECT_EQ(events_.next_as<Event::SignedOut>().notice, "Вы вышли из аккаунта.");
    // The mark is looked at before any renewal: the check finishes the logout and does not first
    // refresh a session that is about to end.
    EXPECT_EQ(calls("/v1/session/refresh"), 0u);
    EXPECT_EQ(api_->live_sessions(), 0u);
}

TEST_F(AccountFlow, ServerErrorCodesBecomeTheScreensTexts) {
    // One queued server answer, the request that meets it, the screen it is sent from and the
    // whole set of messages expected back. The path must be the one the request calls, or the
    // answer stays in the queue.
    struct Case {
        std::string api_path;
        int status;
        std::string code;
        Request::Variant request;
        std::int32_t screen;
        AuthMessages expected;
    };
    // The pointer to member chooses which field gets the text. The others stay empty, so comparing
    // whole AuthMessages also catches a text that lands in a second field.
    auto field = [](std::string AuthFieldErrors::*member, std::string text) {
        AuthMessages messages;
        messages.fields.*member = std::move(text);
        return messages;
    };
    auto general = [](std::string text) { return AuthMessages{{}, std::move(text)}; };
    std::vector<Case> cases;
    cases.push_back({"/v1/login", 400, "invalid_email", Request::Login{"x@y", SecretText(std::string("p"))}, 1,
                     field(&AuthFieldErrors::email, "Укажите корректный email.")});
    cases.push_back({"/v1/login", 403, "email_unverified", Request::Login{"x@y", SecretText(std::string("p"))}, 1,
                     field(&AuthFieldErrors::email, "Подтвердите почту. Код можно получить при регистрации.")});
    cases.push_back({"/v1/register", 409, "nickname_disallowed",
                     Request::Register{"Name", "x@y", SecretText(std::string("password"))}, 2,
                     field(&AuthFieldErrors::nickname, "Никнейм содержит запрещённое выражение. Выберите другой.")});
    cases.push_back({"/v1/register", 503, "mail_delivery_failed",
                     Request::Register{"Name", "x@y", SecretText(std::string("password"))}, 2,
                     general("Не удалось отправить письмо. Повторите позже.")});
    cases.push_back({"/v1/password/request", 503, "service_unavailable", Request::RequestPasswordReset{"x@y"}, 4,
                     general("Сервер недоступен. Проверьте подключение и попробуйте снова.")});
    // At this step the code was accepted earlier, so the answer becomes a general text about the
    // expired recovery and not an error beside a field.
    cases.push_back({"/v1/password/reset", 400, "invalid_code",
                     Request::ResetPassword{SecretText(std::string("p")), SecretText(std::string("p"))}, 6,
                     general("Срок восстановления истёк. Запросите новый код.")});
    cases.push_back({"/v1/password/reset", 400, "weak_password",
                     Request::ResetPassword{SecretText(std::string("p")), SecretText(std::string("p"))}, 6,
                     field(&AuthFieldErrors::password, "Пароль должен содержать от 8 до 128 символов.")});
    // The empty code makes the body "{}", with no error member, and so tests the fallback text.
    cases.push_back({"/v1/login", 500, "", Request::Login{"x@y", SecretText(std::string("p"))}, 1,
                     general("Не удалось выполнить запрос. Попробуйте снова.")});
    start_worker();
    for (auto& c : cases) {
        api_->queue_answer(c.api_path, c.status, c.code.empty() ? "{}" : json{{"error", c.code}}.dump());
        // The request is moved out of the case, which is why the loop takes a non-const reference;
        // the screen and the code remain usable for the checks.
        submit(std::move(c.request), c.screen);
        // Each failure is awaited before the next answer is queued, so two cases cannot mix even
        // where they share a path.
        auto failed = events_.next_as<Event::RequestFailed>();
        EXPECT_EQ(failed.screen, c.screen) << c.code;
        EXPECT_EQ(failed.messages, c.expected) << c.code;
    }
}

TEST_F(AccountFlow, SessionAnswersThatAreRefused) {
    api_->add_account(kEmail, "Player_1", kPassword);
    // 43 characters is the accepted length; the cases below try one fewer and one more.
    const std::string token(43, 'T');
    const json user = {{"id", "u1"}, {"nickname", "Player_1"}, {"email", kEmail}, {"provider", "password"}};
    // The parameters are json values so that a case can also send an expiry of another number
    // type.
    auto answer = [&](json access, json refresh, json expires_at) {
        return json{{"access_token", access}, {"refresh_token", refresh}, {"expires_at", expires_at}, {"user", user}};
    };
    const std::int64_t now = unix_now_secs();
    // A valid answer padded with an extra member to an exact size.
    auto padded = [&](std::size_t size) {
        json value = answer(token, token, now + 600);
        value["padding"] = "";
        // The size with an empty padding string. Each 'x' then adds exactly one byte, so for
        // 131072 the padding is 131072 - base characters long and the dump has exactly that size.
        const std::size_t base = value.dump().size();
        value["padding"] = std::string(size - base, 'x');
        return value.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> error;  // nothing: accepted
    };
    // The two padded answers stand on either side of the limit: 131072 bytes is still accepted,
    // one byte more is not. The fractional case has a whole value, but a double is written with a
    // decimal point, and that alone makes it refused.
    const Case cases[] = {
        {"token of 42", answer(std::string(42, 'a'), token, now + 600).dump(), "Некорректный ответ сессии."},
        {"token of 44", answer(token, std::string(44, 'a'), now + 600).dump(), "Некорректный ответ сессии."},
        {"expired", answer(token, token, now - 1).dump(), "Получена истёкшая сессия. Повторите вход."},
        {"fractional expiry", answer(token, token, static_cast<double>(now + 600)).dump(), "Некорректный ответ сессии."},
        {"answer of 131,073 bytes", padded(131073), "Слишком большой ответ сервера."},
        {"answer of 131,072 bytes", padded(131072), std::nullopt},
    };
    // The handler is called directly, with no worker, so its result can be compared at once. The
    // state is shared by the cases, and the accepted one comes last: a refused case placed after
    // it would start with a session already held.
    AccountState state = direct_state();
    for (const auto& c : cases) {
        api_->queue_answer("/v1/login", 200, c.body);
        AccountEnvelope envelope{AccountRequest{Request::Login{kEmail, SecretText(std::string(kPassword))}}, 0, 1};
        auto result = handle_account_request(state, envelope);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), local_error(*c.error)) << c.name;
            EXPECT_FALSE(state.session) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name;
            EXPECT_TRUE(state.session) << c.name;
        }
    }
}

TEST_F(AccountFlow, SupersededSignInIsRevoked) {
    api_->add_account(kEmail, "Player_1", kPassword);
    AccountState state = direct_state();
    // The envelope below carries 1, so by the time the handler compares the numbers its request is
    // out of date.
    direct_counter_->store(2);  // a newer request was numbered meanwhile
    AccountEnvelope envelope{AccountRequest{Request::Login{kEmail, SecretText(std::string(kPassword))}}, 1, 1};
    // Being superseded is not an error: the handler succeeds but keeps no session and sends no
    // event.
    ASSERT_TRUE(handle_account_request(state, envelope));
    EXPECT_FALSE(state.session);
    EXPECT_TRUE(events_.empty());
    // The server did create a session for this login, so it has to be ended there or it would live
    // on unused.
    EXPECT_EQ(calls("/v1/logout"), 1u);
    EXPECT_EQ(api_->live_sessions(), 0u);
}

TEST_F(AccountFlow, ScheduledRefreshRenewsTheSessionBeforeItEnds) {
    api_->add_account(kEmail, "Player_1", kPassword);
    api_->set_session_seconds(32);  // refresh due 2 s after sign-in
    start_worker();
    sign_in(kEmail, kPassword);
    // Nothing is submitted after the sign-in, so this event can come just from the schedule. The
    // 10 second limit is well under the 32 second lifetime, so a pass means the renewal came
    // before the end.
    auto renewed = events_.next(std::chrono::seconds(10));
    ASSERT_TRUE(renewed);
    EXPECT_TRUE(std::holds_alternative<Event::SignedIn>(renewed->event.value));
    EXPECT_EQ(calls("/v1/session/refresh"), 1u);
}

}  // namespace
}  // namespace veltra::auth::test
