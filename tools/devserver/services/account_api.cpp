/*
 * Answers the account API over HTTP (login, registration and recovery by e-mail code, session
 * refresh, game permits and proofs, profile and skin) from maps in memory. install() reads the
 * saved state and then adds the routes; each request goes through handle(), which holds mutex_ for
 * its whole length, lets handle_locked() pick the answer, and saves after anything but a GET.
 * Accounts, live sessions, access tokens and the next id go to one JSON file when a state folder
 * is set; challenges, reset tokens, permits, proofs and rate counters last only as long as the
 * process. Other public members change or read the same maps directly and take the same lock, so
 * code already running under it must use the helpers that don't lock.
 */
#include "devserver/services/account_api.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cctype>
#include <tuple>

#include "devserver/png_file.h"
#include "devserver/server.h"
#include "devserver/services/account_state.h"
#include "devserver/state_file.h"
#include "support/base64.h"
#include "support/digest.h"
#include "support/utf8.h"

#ifndef VELTRA_AUTH_BASE_URL
// Used when the build defines no address of its own; account_api_host() takes the served host name
// from it.
#define VELTRA_AUTH_BASE_URL "https://auth.veltra.example"
#endif

namespace veltra::devserver {
namespace {

using nlohmann::json;
using Answer = AccountApiService::Answer;

// The fifth wrong code drops the challenge, so even the right code is refused after it.
constexpr int kMaxCodeFailures = 5;

// Wall-clock seconds, for times that are sent to clients or saved and must keep their meaning
// after a restart. Rate limits and resend waits live in memory only and use steady_clock, which
// clock changes don't move.
std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

/// 32 random bytes in unpadded base64url: 43 characters.
std::string random_token() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // One zero byte follows the 32 random ones, so the loop below reads eleven whole groups of
    // three without running past the end.
    unsigned char bytes[33] = {};
    RAND_bytes(bytes, 32);
    std::string out;
    for (int i = 0; i < 33; i += 3) {
        const std::uint32_t value =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | std::uint32_t{bytes[i + 2]};
        for (int k = 3; k >= 0; --k) out += kAlphabet[(value >> (6 * k)) & 0x3F];
    }
    // Eleven groups give 44 characters; the last holds only bits of the zero byte and is cut off,
    // which leaves the 43 of unpadded base64url.
    out.resize(43);
    return out;
}

// A code of exactly six decimal digits. The remainder is below 1000000, so it has at most six
// digits and the padding count can't go below zero: 4271 becomes "004271".
std::string random_code() {
    unsigned char bytes[4] = {};
    RAND_bytes(bytes, 4);
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                 std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]}) %
                                1000000;
    std::string code = std::to_string(value);
    return std::string(6 - code.size(), '0') + code;
}

// Two lower-case digits for each byte, high half first: 0x5A gives "5a".
std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

/// The stored form of a password: PBKDF2-HMAC-SHA256 with the account's salt.
std::string password_digest(const std::string& salt, const std::string& password) {
    // The count isn't stored beside the hash, so changing it makes the passwords in an existing
    // state file stop matching.
    constexpr int kRounds = 20000;
    unsigned char digest[32] = {};
    // The salt goes in as its hex text, just as it is stored, not as the 16 bytes behind it;
    // set_password() and the login check must agree on that.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), kRounds,
                      EVP_sha256(), sizeof digest, digest);
    return hex(digest, sizeof digest);
}

/// The key a refresh or access token is kept under: its SHA-256 digest.
std::string token_key(const std::string& token) { return sha256_hex(token); }

// The "message" member is left out when there is no text, so many answers carry the code alone.
Answer error(int status, const std::string& code, const std::string& message = {}) {
    json body = {{"error", code}};
    if (!message.empty()) body["message"] = message;
    return {status, body.dump()};
}

Answer ok(const json& body) { return {200, body.dump()}; }

bool valid_nickname(const std::string& nickname) {
    if (nickname.size() < 3 || nickname.size() > 16) return false;
    for (unsigned char c : nickname) {
        // isalnum() depends on the locale and may accept bytes above 0x7F, so those are ruled out
        // separately. The length check above counts bytes, which equal characters once only ASCII
        // passes.
        if (!(std::isalnum(c) || c == '_') || c > 0x7F) return false;
    }
    return true;
}

// A loose check of shape: something on both sides of the last '@', at most 254 bytes, no blanks or
// line breaks. "a@b" passes, "a@" and "@b" don't.
bool valid_email(const std::string& email) {
    const auto at = email.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < email.size() && email.size() <= 254 &&
           email.find_first_of(" \t\r\n") == std::string::npos;
}

/// A text member of the request body; nothing when absent or not text.
std::optional<std::string> text(const json& body, const char* name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

/// A skin upload the service accepts: a PNG of 64×64 or 64×32, at most 256 KiB.
bool acceptable_skin(const std::string& png) {
    // The size test must come first. 24 bytes cover the signature (0-7), the chunk length (8-11),
    // its type (12-15), the width (16-19) and the height (20-23), which are read below without
    // further bounds checks.
    if (png.size() < 24 || png.size() > 262144 || png.compare(0, 8, png_signature()) != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return false;
    }
    // PNG numbers are big-endian: bytes 00 00 00 40 give 64. Going through unsigned char keeps a
    // byte above 0x7F from being sign-extended where char is signed.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(png[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(png[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(png[at + 3])};
    };
    return be32(16) == 64 && (be32(20) == 64 || be32(20) == 32);
}

// Byte 23 is the lowest byte of the PNG height, which is enough to tell 32 from 64, the two
// heights acceptable_skin() lets in. The PNG must have at least 24 bytes.
bool legacy_skin(const std::string& png) { return static_cast<unsigned char>(png[23]) == 32; }

/// The e-mail member of the request body without the white space around it, as a real
/// service may take it.
std::optional<std::string> email_of(const json& body) {
    auto email = text(body, "email");
    // Letter case is kept. The result is the key into accounts_, so addresses that differ in case
    // are different accounts.
    if (email) *email = std::string(trim_unicode_space(*email));
    return email;
}

}  // namespace

// The host name this service answers for, cut out of the configured base URL. A URL that doesn't
// start with the https scheme falls back to the default name.
std::string account_api_host() {
    std::string_view url = VELTRA_AUTH_BASE_URL;
    constexpr std::string_view kScheme = "https://";
    if (url.substr(0, kScheme.size()) != kScheme) return "auth.veltra.example";
    url.remove_prefix(kScheme.size());
    // Stops at the port or path, whichever comes first, so "Auth.example:8443/api" gives
    // "auth.example"; with neither, the whole rest is the host.
    return normalize_host(url.substr(0, url.find_first_of("/:")));
}

// The flat-coloured skin is what new accounts start with and what deleting a skin returns to,
// until set_standard_skin() replaces it.
AccountApiService::AccountApiService(std::string host)
    : host_(std::move(host)), standard_skin_(flat_skin_png(64, 0x5A, 0x7A, 0x3C)) {}

// Acts as a second device would: it raises the revision, so a client that still sends the old
// expected_revision gets "skin_conflict". The model is kept. Returns the new revision, or 0 when
// the address has no account.
std::int64_t AccountApiService::change_skin_elsewhere(std::string_view email, std::uint8_t red, std::uint8_t green,
                                                      std::uint8_t blue) {
    std::lock_guard lock(mutex_);
    auto it = accounts_.find(email);
    if (it == accounts_.end()) return 0;
    Skin& skin = it->second.skin;
    skin = Skin{flat_skin_png(64, red, green, blue), skin.model, skin.revision + 1, true};
    save_state();
    return skin.revision;
}

// Accounts hold their own copy of the skin, so those made earlier keep the old one until their
// skin is deleted through the API.
void AccountApiService::set_standard_skin(std::string png) {
    std::lock_guard lock(mutex_);
    standard_skin_ = std::move(png);
}

Result<void, std::string> AccountApiService::install(Server& server, const ServiceContext& context) {
    // Kept first, because load_state() finds its folder and its log through context_. The state is
    // read before the routes are added, so a refused file ends the install with no handler in
    // place.
    context_ = context;
    if (auto loaded = load_state(); !loaded) return loaded;
    Site& site = server.site(host_);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        std::string bearer;
        const std::string authorization = request.get_header_value("Authorization");
        // Only this exact prefix of seven characters is taken; with any other header the bearer
        // stays empty.
        if (authorization.rfind("Bearer ", 0) == 0) bearer = authorization.substr(7);
        // Group 2 of the route pattern is the path without the optional "/api": both
        // "/api/v1/login" and "/v1/login" arrive as "/v1/login", so the code behind it knows one
        // form.
        Answer answer = handle(request.method, request.matches[2].str(), request.body, bearer);
        response.status = answer.status;
        response.set_content(answer.body, "application/json");
    };
    // Served both at the root and under "/api" (the launcher's default base path).
    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        site.handle(method, "(/api)?(/health|/v1/.*)", handler);
    }
    return {};
}

// Takes no lock itself, but send_code() and save_state() call it with mutex_ held, so the receiver
// must not wait on something that needs this object.
void AccountApiService::log(const std::string& line) const {
    if (context_.log) {
        context_.log(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// Gives the code last sent to an address without reading any mail. It stays available after its
// challenge is used up or dropped, so a code returned here need not still work.
std::optional<std::string> AccountApiService::last_code(std::string_view email) const {
    std::lock_guard lock(mutex_);
    auto it = last_codes_.find(email);
    if (it == last_codes_.end()) return std::nullopt;
    return it->second;
}

// Makes an account without an e-mail code and without the checks that registration applies to the
// address, nickname and password.
void AccountApiService::add_account(const std::string& email, const std::string& nickname, const std::string& password) {
    std::lock_guard lock(mutex_);
    create_account(email, nickname, password);
    save_state();
}

// The caller holds mutex_ and sees to saving. An account already under this address is replaced by
// a new one with new ids.
void AccountApiService::create_account(const std::string& email, const std::string& nickname,
                                       const std::string& password) {
    // Both ids come from this one number: 7 gives a game_uuid ending in "000000000007" and a user
    // id ending in 7 after thirty zeros. next_id_ is saved too, so a restart doesn't hand out the
    // same ids again.
    const std::uint64_t number = next_id_++;
    char game_uuid[40];
    std::snprintf(game_uuid, sizeof game_uuid, "00000000-0000-4000-8000-%012llu",
                  static_cast<unsigned long long>(number));
    // User ids are 43 bytes, as the service's game identities carry them.
    char user_id[44];
    // "veltra-user-" is 12 characters and the number is padded to 31, which makes 43; the buffer
    // has one more for the terminator.
    std::snprintf(user_id, sizeof user_id, "veltra-user-%031llu", static_cast<unsigned long long>(number));
    Account& account = accounts_[email];
    account = Account{Skin{standard_skin_}, user_id, email, nickname, {}, {}, game_uuid, unix_now()};
    set_password(account, password);
}

// Draws a new salt each time, so setting the same password again still changes the hash. Sessions
// are left alone; the reset branch of handle_locked() ends them itself.
void AccountApiService::set_password(Account& account, const std::string& password) {
    unsigned char salt[16] = {};
    RAND_bytes(salt, sizeof salt);
    account.password_salt = hex(salt, sizeof salt);
    account.password_hash = password_digest(account.password_salt, password);
}

// Signs the address out everywhere. Rotated refresh tokens go too, so a repeated refresh no longer
// gets its remembered answer.
void AccountApiService::revoke_sessions(std::string_view email) {
    std::lock_guard lock(mutex_);
    std::erase_if(refresh_tokens_, [&](const auto& item) { return item.second.email == email; });
    std::erase_if(access_tokens_, [&](const auto& item) { return item.second.first == email; });
    save_state();
}

// Queues a prepared answer for the next request to this path, whatever its method; several are
// used up in order, one per request. The path is written without "/api", as handle_locked() sees
// it.
void AccountApiService::queue_answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    queued_[path].push_back(Answer{status, std::move(body)});
}

// The wait is compared when a resend arrives, so it also applies to codes that are already out.
void AccountApiService::set_resend_wait(std::chrono::seconds wait) {
    std::lock_guard lock(mutex_);
    resend_wait_ = wait;
}

// Affects only tokens issued from now on, because sign_in() stores a fixed expiry time. With 0 a
// token is expired as soon as it is made.
void AccountApiService::set_session_seconds(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    session_seconds_ = seconds;
}

// A refresh marks the old token as rotated and adds a new one, so a session counts once however
// often it was refreshed.
std::size_t AccountApiService::live_sessions() const {
    std::lock_guard lock(mutex_);
    std::size_t live = 0;
    for (const auto& [token, entry] : refresh_tokens_) live += !entry.rotated;
    return live;
}

// The access, refresh and reset tokens in clear text, in the order they were issued;
// access_tokens_ and refresh_tokens_ are keyed by digests, from which they can't be read back.
// Permits and proofs are not in the list.
std::vector<std::string> AccountApiService::issued_tokens() const {
    std::lock_guard lock(mutex_);
    return issued_;
}

// A sliding window per key; the caller holds mutex_. A refused try isn't recorded, so it doesn't
// lengthen the wait. With limit 5 and 600 seconds, tries at 0, 10, 20, 30 and 40 pass, one at 50
// is refused, and one at 601 passes because the first has dropped out.
bool AccountApiService::rate_limited(const std::string& key, int limit, std::chrono::seconds window) {
    auto& hits = hits_[key];
    const auto now = std::chrono::steady_clock::now();
    while (!hits.empty() && now - hits.front() > window) hits.pop_front();
    if (static_cast<int>(hits.size()) >= limit) return true;
    hits.push_back(now);
    return false;
}

namespace {

// The provider and the two flags are fixed: an account here has a password and counts as verified
// from the moment it exists.
json user_json(const std::string& id, const std::string& game_uuid, const std::string& nickname,
               const std::string& email, std::int64_t created_at) {
    return {{"id", id},
            {"game_uuid", game_uuid},
            {"nickname", nickname},
            {"email", email},
            {"provider", "password"},
            {"created_at", created_at},
            {"email_verified", true},
            {"has_password", true}};
}

}  // namespace

// Opens one more session beside those the address already has. The caller holds mutex_ and must
// know that the account exists, since at() throws otherwise. The tokens leave in clear text only
// in the answer and in issued_; the maps get their digests.
Answer AccountApiService::sign_in(const std::string& email) {
    const Account& account = accounts_.at(email);
    const std::string access = random_token();
    const std::string refresh = random_token();
    const std::int64_t expires_at = unix_now() + session_seconds_;
    access_tokens_[token_key(access)] = {email, expires_at};
    issued_.push_back(access);
    issued_.push_back(refresh);
    // The entry keeps the digest of its access token, so that logout, which receives only the
    // refresh token, can remove both.
    refresh_tokens_[token_key(refresh)] = RefreshEntry{email, token_key(access), false, {}, {}};
    const json user = user_json(account.id, account.game_uuid, account.nickname, account.email, account.created_at);
    return ok({{"access_token", access}, {"refresh_token", refresh}, {"expires_at", expires_at}, {"user", user}});
}

// Makes a new code for a challenge that is already in challenges_, which ends the previous code,
// clears the failure count and restarts the resend wait. No mail goes out: the code is written to
// the log and kept for last_code().
Answer AccountApiService::send_code(const std::string& challenge_id, Challenge& challenge) {
    challenge.code = random_code();
    challenge.failures = 0;
    challenge.sent = std::chrono::steady_clock::now();
    last_codes_[challenge.email] = challenge.code;
    log("account: e-mail code for " + challenge.email + ": " + challenge.code);
    return ok({{"challenge_id", challenge_id}});
}

// Null when the token is unknown, has expired (the expiry second itself counts as expired) or its
// account is gone. The pointer leads into accounts_, so it is good only while the caller holds
// mutex_.
const AccountApiService::Account* AccountApiService::account_of_bearer(const std::string& bearer) const {
    auto it = access_tokens_.find(token_key(bearer));
    if (it == access_tokens_.end() || it->second.second <= unix_now()) return nullptr;
    auto account = accounts_.find(it->second.first);
    return account == accounts_.end() ? nullptr : &account->second;
}

// Trades a refresh token for a new pair, once. If the reply to request "r1" is lost, sending the
// same token with "r1" again gives the very same tokens and opens no second session; with "r2", or
// with no request_id, it gets 401. The caller holds mutex_.
Answer AccountApiService::session_refresh(const std::string& token, const std::string& request_id) {
    auto it = refresh_tokens_.find(token_key(token));
    if (it == refresh_tokens_.end()) return error(401, "invalid_refresh_token");
    RefreshEntry& entry = it->second;
    if (entry.rotated) {
        // A repeated request for the same rotation gets the same answer; anything else is reuse.
        if (!request_id.empty() && request_id == entry.request_id) return ok(json::parse(entry.answer));
        return error(401, "invalid_refresh_token");
    }
    // The old access token stays valid until it expires, as with the real service.
    const std::string email = entry.email;
    Answer answer = sign_in(email);
    // The old entry is marked rather than erased, because its request_id and answer are what a
    // repeat is checked against and served from.
    RefreshEntry& rotated = refresh_tokens_.at(token_key(token));
    rotated.rotated = true;
    rotated.request_id = request_id;
    rotated.answer = answer.body;
    return answer;
}

// The way in for HTTP requests. One lock spans the change, the save and a possible rollback, so no
// other request sees a state that is then taken back.
Answer AccountApiService::handle(const std::string& method, const std::string& path, const std::string& raw,
                                 const std::string& bearer) {
    std::lock_guard lock(mutex_);
    // None of the GET branches touches what is saved, so they need neither the copy nor the write.
    if (method == "GET") return handle_locked(method, path, raw, bearer);
    // A change the state file has no room for is taken back: the world never writes a file that
    // its next start would refuse.
    auto kept = state_file().empty() ? std::nullopt
                                     : std::optional(std::tuple(accounts_, refresh_tokens_, access_tokens_, next_id_));
    Answer answer = handle_locked(method, path, raw, bearer);
    if (save_state()) return answer;
    // kept holds a value here: save_state() returns false only when there is a state file, and the
    // copy was made under the same condition. Just these four saved parts are put back, in the
    // order the tuple was built.
    std::tie(accounts_, refresh_tokens_, access_tokens_, next_id_) = std::move(*kept);
    return error(507, "state_full", "Локальный мир не сохранил изменение: его файл аккаунтов заполнен.");
}

// Tries the branches from top to bottom and ends in 404 when none fits. The caller holds mutex_,
// so nothing in here may call a member that locks it.
Answer AccountApiService::handle_locked(const std::string& method, const std::string& path, const std::string& raw,
                                        const std::string& bearer) {
    // Comes before the body is parsed, so a prepared answer is given even to a malformed request,
    // and the real branch doesn't run.
    if (auto queued = queued_.find(path); queued != queued_.end() && !queued->second.empty()) {
        Answer answer = std::move(queued->second.front());
        queued->second.pop_front();
        return answer;
    }
    if (method == "GET" && path == "/health") return ok({{"status", "ok"}, {"game_auth_api", 1}});

    // Parsing without exceptions gives a discarded value for broken text, which the next line
    // turns into 400. Every method but GET needs a JSON object as its body, a skin DELETE too.
    const json body = method == "GET" ? json::object() : json::parse(raw, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error(400, "invalid_request", "Некорректный запрос.");

    if (method == "POST" && path == "/v1/login") {
        auto email = email_of(body);
        auto password = text(body, "password");
        if (!email || !password) return error(400, "invalid_request");
        if (!valid_email(*email)) return error(400, "invalid_email");
        // Counted before the password is compared, so after five wrong tries within ten minutes
        // the sixth gets 429 even with the right password.
        if (rate_limited("login:" + *email, 5, std::chrono::seconds(600))) return error(429, "rate_limited");
        auto account = accounts_.find(*email);
        // An unknown address and a wrong password get the same answer, so the client can't tell
        // them apart.
        if (account == accounts_.end() ||
            account->second.password_hash != password_digest(account->second.password_salt, *password)) {
            return error(401, "invalid_credentials", "Неверный email или пароль.");
        }
        // A successful login clears the count; otherwise earlier tries would limit someone who
        // signs in and out often.
        hits_.erase("login:" + *email);
        return sign_in(*email);
    }
    if (method == "POST" && path == "/v1/register") {
        auto email = email_of(body);
        auto nickname = text(body, "nickname");
        auto password = text(body, "password");
        if (!email || !nickname || !password) return error(400, "invalid_request");
        if (!valid_email(*email)) return error(400, "invalid_email");
        if (!valid_nickname(*nickname)) return error(400, "invalid_nickname");
        if (*nickname == "admin" || *nickname == "Veltra") return error(409, "nickname_reserved");
        for (const auto& [key, account] : accounts_) {
            if (account.nickname == *nickname) return error(409, "nickname_unavailable");
        }
        // The limits are in code points, not bytes: eight Cyrillic letters take 16 bytes in UTF-8
        // but count as 8 and pass.
        if (count_code_points(*password) < 8 || count_code_points(*password) > 128) return error(400, "weak_password");
        if (rate_limited("register:" + *email, 5, std::chrono::seconds(3600))) return error(429, "rate_limited");
        const std::string id = random_token();
        // The nickname and password wait in the challenge; the account is made only once the code
        // is confirmed.
        Challenge& challenge = challenges_[id];
        challenge = Challenge{Challenge::Kind::Register, *email, *nickname, *password, {}, 0, {}};
        // The challenge stays in the map with an empty code, which the verify branch refuses.
        if (accounts_.count(*email) != 0) {
            // An existing address gets no code; the answer does not tell.
            return ok({{"challenge_id", id}});
        }
        return send_code(id, challenge);
    }
    if (method == "POST" && (path == "/v1/email/verify" || path == "/v1/password/verify")) {
        auto id = text(body, "challenge_id");
        auto code = text(body, "code");
        if (!id || !code) return error(400, "invalid_request");
        auto it = challenges_.find(*id);
        // Each path takes only its own kind of challenge, so a recovery id can't create an account
        // and a registration id can't yield a reset token.
        const auto kind = path == "/v1/email/verify" ? Challenge::Kind::Register : Challenge::Kind::Recovery;
        // The test for an empty code matters: without it, a client sending an empty code would
        // match a challenge for which none was sent.
        if (it == challenges_.end() || it->second.kind != kind || it->second.code.empty()) {
            return error(400, "invalid_code");
        }
        Challenge& challenge = it->second;
        if (challenge.code != *code) {
            // Erasing ends the life of the challenge reference too, so nothing may use it between
            // here and the return.
            if (++challenge.failures >= kMaxCodeFailures) challenges_.erase(it);
            return error(400, "invalid_code");
        }
        // Copied because the address is needed after the challenge is erased. In the branch below
        // the erase must follow create_account(), which still reads the nickname and password from
        // it.
        const std::string email = challenge.email;
        if (kind == Challenge::Kind::Register) {
            create_account(email, challenge.nickname, challenge.password);
            challenges_.erase(it);
            return sign_in(email);
        }
        challenges_.erase(it);
        const std::string token = random_token();
        reset_tokens_[token] = email;
        issued_.push_back(token);
        return ok({{"reset_token", token}});
    }
    if (method == "POST" && path == "/v1/email/resend") {
        auto id = text(body, "challenge_id");
        if (!id) return error(400, "invalid_request");
        auto it = challenges_.find(*id);
        if (it == challenges_.end()) return error(400, "invalid_code");
        // Measured from the last code sent for this challenge; a resend that does send a code
        // starts the wait again.
        if (std::chrono::steady_clock::now() - it->second.sent < resend_wait_) return error(429, "resend_wait");
        // Registration for a taken address and recovery for an unknown one send nothing, yet
        // answer just like a real resend.
        if (it->second.kind == Challenge::Kind::Register && accounts_.count(it->second.email) != 0) return ok({{"ok", true}});
        if (it->second.kind == Challenge::Kind::Recovery && accounts_.count(it->second.email) == 0) return ok({{"ok", true}});
        send_code(*id, it->second);
        return ok({{"ok", true}});
    }
    if (method == "POST" && path == "/v1/password/request") {
        auto email = email_of(body);
        if (!email) return error(400, "invalid_request");
        if (!valid_email(*email)) return error(400, "invalid_email");
        if (rate_limited("recovery:" + *email, 5, std::chrono::seconds(3600))) return error(429, "rate_limited");
        const std::string id = random_token();
        Challenge& challenge = challenges_[id];
        challenge = Challenge{Challenge::Kind::Recovery, *email, {}, {}, {}, 0, {}};
        // As in registration, the client gets an id that looks usable, but no code will match it.
        if (accounts_.count(*email) == 0) return ok({{"challenge_id", id}});
        return send_code(id, challenge);
    }
    if (method == "POST" && path == "/v1/password/reset") {
        auto token = text(body, "reset_token");
        auto password = text(body, "password");
        auto confirmation = text(body, "confirmation");
        if (!token || !password || !confirmation) return error(400, "invalid_request");
        auto it = reset_tokens_.find(*token);
        if (it == reset_tokens_.end()) return error(400, "invalid_code");
        if (*password != *confirmation) return error(400, "password_mismatch");
        if (count_code_points(*password) < 8 || count_code_points(*password) > 128) return error(400, "weak_password");
        const std::string email = it->second;
        // Spent only after all checks have passed, so a mismatched or weak password can be
        // corrected with the same token.
        reset_tokens_.erase(it);
        set_password(accounts_.at(email), *password);
        // A new password ends all sessions of the address. This repeats the work of
        // revoke_sessions(), which can't be called here because it takes mutex_ itself; handle()
        // does the saving.
        std::erase_if(refresh_tokens_, [&](const auto& item) { return item.second.email == email; });
        std::erase_if(access_tokens_, [&](const auto& item) { return item.second.first == email; });
        return ok({{"ok", true}});
    }
    if (method == "POST" && path == "/v1/session/refresh") {
        auto token = text(body, "refresh_token");
        if (!token) return error(400, "invalid_request");
        return session_refresh(*token, text(body, "request_id").value_or(""));
    }
    if (method == "POST" && path == "/v1/logout") {
        auto token = text(body, "refresh_token");
        if (!token) return error(400, "invalid_request");
        // An unknown token is not an error, so logging out twice gives the same answer. The access
        // token goes first, since its key is read from the entry erased next.
        if (auto it = refresh_tokens_.find(token_key(*token)); it != refresh_tokens_.end()) {
            access_tokens_.erase(it->second.access_token);
            refresh_tokens_.erase(it);
        }
        return ok({{"ok", true}});
    }
    // The bearer is checked before the path, so an unknown game path gives 401 without a valid
    // token and 404 with one.
    if (path.rfind("/v1/game/", 0) == 0) {
        const Account* account = account_of_bearer(bearer);
        if (account == nullptr) return error(401, "unauthorized");
        if (method == "GET" && path == "/v1/game/identity") return ok(game_identity(*account));
        if (method == "POST" && path == "/v1/game/permit") {
            auto server_id = text(body, "server_id");
            if (!server_id) return error(400, "invalid_request");
            const std::string permit = random_token();
            // The permit ties this account to one server for 300 seconds. It is looked up but not
            // used up by "/v1/game/prove", so it can back several proofs in that time.
            permits_[permit] = Permit{account->email, *server_id, unix_now() + 300};
            return ok({{"permit", permit},
                       {"server_id", *server_id},
                       {"expires_at", unix_now() + 300},
                       {"private_test", false},
                       {"identity", game_identity(*account)}});
        }
        if (method == "POST" && path == "/v1/game/prove") {
            ProofClaim claim;
            // Pairs each body member with the claim field it fills, so one loop reads all six and
            // a missing one gives 400.
            for (auto [name, member] : {std::pair{"server_id", &claim.server_id},
                                        {"connection_id", &claim.connection_id},
                                        {"challenge_id", &claim.challenge_id},
                                        {"nonce", &claim.nonce},
                                        {"server_public_key", &claim.server_public_key},
                                        {"client_public_key", &claim.client_public_key}}) {
                auto value = text(body, name);
                if (!value) return error(400, "invalid_request");
                *member = *value;
            }
            auto permit = text(body, "permit");
            // A missing permit is treated like an unknown one and gets 403, not 400. The same
            // answer covers a permit of another account, for another server, or out of time.
            const auto found = permit ? permits_.find(*permit) : permits_.end();
            if (found == permits_.end() || found->second.email != account->email ||
                found->second.server_id != claim.server_id || found->second.expires_at <= unix_now()) {
                return error(403, "invalid_permit");
            }
            claim.proof = random_token();
            // The whole claim is kept with the proof, because redeem_proof() compares all of it;
            // false means not yet redeemed.
            proofs_.emplace(claim.proof, IssuedProof{claim, account->email, false});
            return ok({{"proof", claim.proof},
                       {"server_id", claim.server_id},
                       {"connection_id", claim.connection_id},
                       {"identity", game_identity(*account)}});
        }
    }
    if (path.rfind("/v1/profile", 0) == 0) {
        // The lookup of account_of_bearer() is repeated here because that one returns a const
        // account, while handle_profile() has to change it.
        auto it = access_tokens_.find(token_key(bearer));
        if (it == access_tokens_.end() || it->second.second <= unix_now()) return error(401, "unauthorized");
        auto account = accounts_.find(it->second.first);
        if (account == accounts_.end()) return error(401, "unauthorized");
        return handle_profile(method, path, body, account->second);
    }
    return error(404, "not_found");
}

// Read from the account at the time of the call, so a proof redeemed after a nickname or skin
// change returns the new values.
json AccountApiService::game_identity(const Account& account) const {
    return {{"user_id", account.id},
            {"game_uuid", account.game_uuid},
            {"nickname", account.nickname},
            {"skin_revision", account.skin.revision},
            {"skin_sha256", sha256_hex(account.skin.png)}};
}

// Accepts a proof once, and only with the same claim it was issued for. A claim that differs
// leaves the proof unredeemed, so the right one still works later. Takes mutex_ itself, so it must
// not be called from inside a request.
std::optional<json> AccountApiService::redeem_proof(const ProofClaim& claim) {
    std::lock_guard lock(mutex_);
    auto found = proofs_.find(claim.proof);
    if (found == proofs_.end() || found->second.redeemed || !(found->second.claim == claim)) return std::nullopt;
    auto account = accounts_.find(found->second.email);
    if (account == accounts_.end()) return std::nullopt;
    found->second.redeemed = true;
    return game_identity(account->second);
}

// The account is the entry in accounts_ itself, so assignments take effect at once; handle() saves
// them or takes them back. The caller holds mutex_ and has checked the bearer.
Answer AccountApiService::handle_profile(const std::string& method, const std::string& path, const json& body,
                                         Account& account) {
    auto skin_json = [](const Skin& skin) {
        return json{{"png_base64", base64_encode(skin.png)},
                    {"model", skin.model},
                    {"sha256", sha256_hex(skin.png)},
                    {"revision", skin.revision},
                    {"custom", skin.custom}};
    };
    if (method == "GET" && path == "/v1/profile") {
        return ok({{"user", user_json(account.id, account.game_uuid, account.nickname, account.email, account.created_at)},
                   {"skin", skin_json(account.skin)}});
    }
    // PUT with an image replaces the skin, PUT without one changes only the model, and DELETE
    // returns to the standard skin. All three need the model and the revision the client last saw.
    if ((method == "PUT" || method == "DELETE") && path == "/v1/profile/skin") {
        auto model = text(body, "model");
        auto expected = body.find("expected_revision");
        if (!model || (*model != "classic" && *model != "slim") || expected == body.end() ||
            !expected->is_number_integer()) {
            return error(400, "invalid_request", "Некорректный запрос.");
        }
        // If two devices both saw revision 4, the first change makes it 5 and the second, still
        // sending 4, gets 409 instead of overwriting the first.
        if (expected->get<std::int64_t>() != account.skin.revision) {
            return error(409, "skin_conflict", "Скин изменён на другом устройстве. Отмените изменения и повторите.");
        }
        // The change is put together in a copy, so a refusal further down leaves the account as it
        // was. The zero revisions set below are placeholders, replaced before the copy is stored.
        Skin next = account.skin;
        if (method == "DELETE") {
            next = Skin{standard_skin_, *model, 0, false};
        } else if (auto png = text(body, "png_base64")) {
            auto bytes = base64_decode_to_string(*png);
            if (!bytes || !acceptable_skin(*bytes)) return error(400, "invalid_skin", "Сервер не принял PNG-скин.");
            next = Skin{std::move(*bytes), *model, 0, true};
        } else {
            next.model = *model;
        }
        // Checked on the finished result, so switching a stored 64×32 skin to slim without sending
        // an image is refused as well.
        if (next.model == "slim" && legacy_skin(next.png)) {
            return error(400, "invalid_skin", "Скин 64×32 не подходит для Slim.");
        }
        // Goes up on a DELETE too; starting again from 0 would let a device with an old revision
        // match by chance.
        next.revision = account.skin.revision + 1;
        account.skin = std::move(next);
        return ok(skin_json(account.skin));
    }
    if (method == "POST" && path == "/v1/profile/nickname") {
        auto nickname = text(body, "nickname");
        auto expected = text(body, "expected_nickname");
        if (!nickname || !expected) return error(400, "invalid_request", "Некорректный запрос.");
        if (!valid_nickname(*nickname)) return error(400, "invalid_nickname", "Некорректный никнейм.");
        // The nickname the client last saw does the work that the revision does for skins.
        if (*expected != account.nickname) {
            return error(409, "nickname_conflict", "Никнейм уже изменён на другом устройстве. Обновите профиль.");
        }
        for (const auto& [key, other] : accounts_) {
            // The account itself is passed over, so setting the nickname it already has succeeds.
            if (other.nickname == *nickname && other.id != account.id) {
                return error(409, "nickname_unavailable", "Этот никнейм уже занят.");
            }
        }
        account.nickname = *nickname;
        return ok(user_json(account.id, account.game_uuid, account.nickname, account.email, account.created_at));
    }
    return error(404, "not_found");
}

// An empty path means that state lives in memory only; load_state(), save_state() and handle()
// test for it before doing file work.
std::filesystem::path AccountApiService::state_file() const {
    if (context_.state_dir.empty()) return {};
    return context_.state_dir / state_name();
}

// Named after the host, so services for different hosts can share one state folder without
// overwriting each other's accounts.
std::filesystem::path AccountApiService::state_name() const {
    return std::filesystem::path("accounts") / (host_ + ".json");
}

Result<void, std::string> AccountApiService::load_state() {
    const std::filesystem::path file = state_file();
    if (file.empty()) return {};
    auto refused = [&](const std::string& fault) {
        return fail("the account state " + file.string() + " " + fault +
                    "; move it away to start afresh, without the accounts in it");
    };
    auto text = read_state_file(context_.state_dir, state_name(), kMaxAccountStateBytes);
    if (!text) return refused(text.error().following(file));
    // Nothing stored yet is not an error: the service starts with no accounts.
    if (!*text) return {};
    auto state = parse_account_state(**text);
    // A file that can't be understood stops the install; going on with empty maps would overwrite
    // it at the first save.
    if (!state) return refused("is not in the world's own form: " + state.error());

    std::map<std::string, Account, std::less<>> accounts;
    for (StoredAccount& item : state->accounts) {
        // Copied because item.email is moved into the account below, while the map still needs it
        // as the key.
        const std::string email = item.email;
        Skin skin{std::move(item.skin.png), std::move(item.skin.model), item.skin.revision, item.skin.custom};
        accounts[email] = Account{std::move(skin),
                                  std::move(item.id),
                                  std::move(item.email),
                                  std::move(item.nickname),
                                  std::move(item.password_salt),
                                  std::move(item.password_hash),
                                  std::move(item.game_uuid),
                                  item.created_at};
    }
    std::lock_guard lock(mutex_);
    next_id_ = state->next_id;
    accounts_ = std::move(accounts);
    for (StoredSession& item : state->sessions) {
        // Only tokens that were not rotated are saved, so each session comes back as live, with no
        // request to repeat.
        refresh_tokens_[item.refresh_key] = RefreshEntry{std::move(item.email), std::move(item.access_key), false, {}, {}};
    }
    for (StoredAccess& item : state->access_tokens) {
        access_tokens_[item.key] = {std::move(item.email), item.expires_at};
    }
    log("account: " + std::to_string(accounts_.size()) + " accounts read from " + file.string());
    return {};
}

// Writes the whole state anew each time; the caller holds mutex_. False means only that the state
// is too large to keep, which handle() answers by undoing the change.
bool AccountApiService::save_state() const {
    const std::filesystem::path file = state_file();
    if (file.empty()) return true;
    // The member names here are the file's form, which load_state() has parse_account_state() read
    // at the next start, so the two must change together.
    json accounts = json::array();
    for (const auto& [email, account] : accounts_) {
        accounts.push_back({{"id", account.id},
                            {"email", account.email},
                            {"nickname", account.nickname},
                            {"password_salt", account.password_salt},
                            {"password_hash", account.password_hash},
                            {"game_uuid", account.game_uuid},
                            {"created_at", account.created_at},
                            {"skin",
                             {{"png_base64", base64_encode(account.skin.png)},
                              {"model", account.skin.model},
                              {"revision", account.skin.revision},
                              {"custom", account.skin.custom}}}});
    }
    // Rotated refresh tokens answer only a replay of their rotation, which a restart forgets.
    json sessions = json::array();
    for (const auto& [key, entry] : refresh_tokens_) {
        if (!entry.rotated) sessions.push_back({{"refresh_key", key}, {"email", entry.email}, {"access_key", entry.access_token}});
    }
    json access = json::array();
    const std::int64_t now = unix_now();
    for (const auto& [key, entry] : access_tokens_) {
        // Expired tokens are left out of the file but stay in the map, where the expiry check
        // refuses them.
        if (entry.second > now) access.push_back({{"key", key}, {"email", entry.first}, {"expires_at", entry.second}});
    }
    const std::string bytes =
        json{{"format", 1}, {"next_id", next_id_}, {"accounts", accounts}, {"sessions", sessions}, {"access_tokens", access}}
            .dump(1);
    // The same limit load_state() passes to the reader, checked before the old file is touched, so
    // a state that is too large leaves the last good one in place.
    if (bytes.size() > kMaxAccountStateBytes) {
        log("account: a change is not kept: " + file.string() + " would be " + std::to_string(bytes.size()) +
            " bytes, more than the " + std::to_string(kMaxAccountStateBytes) + " bytes the world reads");
        return false;
    }

    // A new file beside the old one, flushed, then renamed over it: a stop at any moment
    // leaves either the old state or the new one.
    auto written = replace_state_file(context_.state_dir, state_name(), bytes, true);
    // A failed write is logged but still counts as kept: the change stays in memory, and the next
    // save tries again with the whole state.
    if (!written) {
        log("account: a change is not written: the account state " + file.string() + " " +
            written.error().following(file));
    }
    return true;
}

std::unique_ptr<Service> make_account_api_service() { return std::make_unique<AccountApiService>(); }

}  // namespace veltra::devserver
