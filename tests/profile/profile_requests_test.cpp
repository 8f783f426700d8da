// Profile requests through the real account worker against the world's account API.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <random>

#include "account_world.h"
#include "devserver/png_file.h"
#include "profile/profile_requests.h"
#include "profile/skin_cache.h"

namespace veltra::profile {
namespace {

using auth::AccountEvent;
using auth::AccountRequest;

// The constructor signs in with this pair, and tests that start a second worker sign in with it
// again to reach the same account.
constexpr const char* kEmail = "skin@veltra.example";
constexpr const char* kPassword = "correct-horse";

// Each test starts with a signed-in worker. `run` submits a request and gathers what the worker
// posts back, `final_as` narrows that to one expected outcome, and `failure` narrows it further to
// a refusal's text. The worker keeps the loaded skin and the draft between requests, so the order
// of requests within a test matters.
class ProfileRequests : public auth::test::AccountWorldTest {
protected:
    // The account has to exist on the API before the sign-in, and the sign-in needs a running
    // worker.
    ProfileRequests() {
        api_->add_account(kEmail, "Skinner", kPassword);
        start_worker();
        sign_in(kEmail, kPassword);
    }

    struct Answer {
        bool done = true;
        std::shared_ptr<const ProfileOutcome> outcome;
    };

    /// Sends one request and returns the posted outcomes, the last one with `done`.
    std::vector<Answer> run(ProfileRequest::Variant request) {
        submit(AccountRequest::Profile{make_profile_task({std::move(request)})}, auth::kScreenSignedIn);
        std::vector<Answer> answers;
        // Ends at the first update marked `done`, or early with a recorded failure. In the early
        // case the answers gathered so far are returned, so a caller may get an empty list.
        for (;;) {
            auto posted = events_.next();
            if (!posted) {
                ADD_FAILURE() << "no event arrived";
                return answers;
            }
            // A session refreshed on the way reports the account again first.
            if (std::holds_alternative<AccountEvent::SignedIn>(posted->event.value)) continue;
            // Any other kind of event makes `std::get` throw, which fails the test instead of
            // being skipped unnoticed.
            auto update = std::get<AccountEvent::ProfileUpdate>(posted->event.value);
            // The cast yields null both for a missing outcome and for one of another type, so the
            // check below covers both. The result shares ownership and outlives the event.
            auto outcome = std::dynamic_pointer_cast<const ProfileOutcome>(update.outcome);
            if (!outcome) {
                ADD_FAILURE() << "no profile outcome";
                return answers;
            }
            answers.push_back({update.done, outcome});
            if (update.done) return answers;
        }
    }

    /// The one final outcome's variant, which must be a `T`.
    template <class T>
    T final_as(ProfileRequest::Variant request) {
        // Only the last answer is examined, so a cached preview posted before it is ignored; tests
        // that care about it call `run` themselves.
        auto answers = run(std::move(request));
        // `run` has already recorded the failure when it returns nothing. A default `T` lets the
        // caller go on, because the fatal ASSERT macros cannot be used in a function that returns
        // a value.
        if (answers.empty()) return T{};
        const auto& value = answers.back().outcome->value;
        if (const T* wanted = std::get_if<T>(&value)) return *wanted;
        std::string detail;
        if (const auto* failed = std::get_if<ProfileOutcome::Failed>(&value)) detail = failed->message;
        ADD_FAILURE() << "another outcome (variant " << value.index() << ") " << detail;
        return T{};
    }

    // An outcome other than `Failed` is recorded as a failure and gives an empty message, so the
    // caller's comparison fails too.
    std::string failure(ProfileRequest::Variant request) {
        return final_as<ProfileOutcome::Failed>(std::move(request)).message;
    }

    // The bytes are written as given, PNG or not. The temporary stream closes at the end of its
    // statement, so the file is complete when the path is returned.
    std::filesystem::path write_png(const std::string& name, const std::string& bytes) {
        const auto path = data_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST(ProfileResponse, ReadFromAnObjectOrAnArrayOfTwo) {
    using nlohmann::json;
    const json user = {{"id", "u1"}, {"nickname", "Skinner"}, {"email", "a@b.c"}, {"provider", "password"}};
    // The same user given by position: the nickname is at index 2, after a null.
    const json user_array = json::array({"u1", nullptr, "Skinner", "a@b.c", "password", nullptr, nullptr, nullptr});
    // Revision 3 is looked for again in the parsed response, which shows that the skin was really
    // read.
    const json skin = stored_skin_json(default_stored_skin(3));
    struct Case {
        const char* name;
        json value;
        bool accepted;
    };
    // An object may carry extra members but must have both `user` and `skin`. An array must have
    // exactly two elements, and their position alone says which is which, so the swapped pair is
    // refused.
    const Case cases[] = {
        {"object", {{"user", user}, {"skin", skin}}, true},
        {"object with another member", {{"user", user}, {"skin", skin}, {"etag", "x"}}, true},
        {"object without skin", {{"user", user}}, false},
        {"array of two", json::array({user, skin}), true},
        {"array of two, user as array", json::array({user_array, skin}), true},
        {"array of one", json::array({user}), false},
        {"array of three", json::array({user, skin, nullptr}), false},
        {"array in the wrong order", json::array({skin, user}), false},
        {"text", json("profile"), false},
    };
    for (const auto& c : cases) {
        auto response = parse_profile_response(c.value);
        EXPECT_EQ(response.has_value(), c.accepted) << c.name;
        if (response) {
            EXPECT_EQ(response->user.nickname, "Skinner") << c.name;
            EXPECT_EQ(response->skin.revision, 3) << c.name;
        }
    }
}

TEST_F(ProfileRequests, RefreshLoadsTheAccountAndCachesItsSkin) {
    auto loaded = final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    EXPECT_EQ(loaded.user.nickname, "Skinner");
    EXPECT_EQ(loaded.message, "");
    EXPECT_TRUE(loaded.view.server_skin_known);
    EXPECT_FALSE(loaded.view.unsaved);
    EXPECT_FALSE(loaded.view.custom);
    EXPECT_EQ(loaded.view.texture.at(8, 8), (Rgba{0x5A, 0x7A, 0x3C, 255}));  // the server's standard skin

    // A new worker shows the cached skin first, then the server's answer.
    start_worker();
    sign_in(kEmail, kPassword);
    // `run` instead of `final_as`, since the preview that comes before the final answer is what is
    // being tested.
    auto answers = run(ProfileRequest::Refresh{});
    // Fatal, because the lines below index both answers.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].done);
    const auto& cached = std::get<ProfileOutcome::SkinPreview>(answers[0].outcome->value);
    EXPECT_EQ(cached.message, "Скин из кэша. Обновляю данные с сервера…");
    EXPECT_TRUE(cached.view.server_skin_known);
    EXPECT_TRUE(std::holds_alternative<ProfileOutcome::Loaded>(answers[1].outcome->value));
}

TEST_F(ProfileRequests, ChosenFilesThatAreNoPlainPngAreRefusedAtOnce) {
    std::filesystem::create_directory(data_ / "folder.png");
    const auto real = write_png("real.png", devserver::flat_skin_png(64, 1, 2, 3));
    // The target is a valid skin, so only being a link can get this path refused.
    std::filesystem::create_symlink(real, data_ / "link.png");
    // A pipe without a writer blocks a plain open for reading, which is why the requests are timed
    // below.
    ASSERT_EQ(::mkfifo((data_ / "pipe.png").c_str(), 0600), 0);
    // 300 * 1024 = 307200 bytes, above the limit of 262144.
    write_png("big.png", std::string(300 * 1024, 'x'));
    // Taken after the files are made, so that only the requests count towards the limit.
    const auto started = std::chrono::steady_clock::now();
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"folder.png", "Выберите PNG-файл."},
        // The system would read the path up to the NUL, and open real.png.
        {std::string("real.png\0/x.png", 14), "Не удалось открыть выбранный PNG."},
        {"link.png", "Выберите PNG-файл."},
        {"pipe.png", "Выберите PNG-файл."},
        {"missing.png", "Не удалось открыть выбранный PNG."},
        {"big.png", "Выберите настоящий PNG-скин размером не больше 256 КБ."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure(ProfileRequest::LoadSkinFile{(data_ / c.name).string()}), c.message) << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ProfileRequests, PreviewSaveAndTheRulesAroundThem) {
    // Nothing has been loaded from the server yet, so there is no known skin to save against.
    EXPECT_EQ(failure(ProfileRequest::SaveSkin{}), "Сначала обновите профиль с сервера.");
    (void)final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    EXPECT_EQ(final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SaveSkin{}).message, "Скин уже сохранён.");
    // With no draft, the save is answered locally and sends nothing.
    EXPECT_EQ(calls("/v1/profile/skin"), 0u);

    // The first argument is the height, here the old 64×32 layout, and the other three are the
    // colour that is checked at (8, 8) after the save.
    const auto legacy = write_png("legacy.png", devserver::flat_skin_png(32, 200, 10, 10));
    auto preview = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::LoadSkinFile{legacy.string()});
    EXPECT_EQ(preview.message, "Предпросмотр. Нажмите «Сохранить», чтобы отправить скин в Veltra.");
    EXPECT_TRUE(preview.view.unsaved);
    EXPECT_TRUE(preview.view.custom);
    // Both refusals leave the draft as it was: the save below still stores this skin. Model names
    // are case-sensitive, so "Slim" is an unknown model, while "slim" is known but does not fit
    // this height.
    EXPECT_EQ(failure(ProfileRequest::SetModel{"slim"}), "Скин 64×32 поддерживает Classic. Для Slim нужен скин 64×64.");
    EXPECT_EQ(failure(ProfileRequest::SetModel{"Slim"}), "Выберите Classic или Slim.");
    EXPECT_EQ(final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SetModel{"classic"}).message, "");

    auto saved = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SaveSkin{});
    EXPECT_EQ(saved.message, "Скин сохранён в аккаунте Veltra.");
    EXPECT_FALSE(saved.view.unsaved);
    EXPECT_EQ(saved.view.texture.at(8, 8), (Rgba{200, 10, 10, 255}));

    // Picking the saved skin again (other bytes, same pixels) makes no draft.
    std::vector<std::uint8_t> rgba;
    // 64 * 32 = 2048 opaque pixels of the saved colour. The draft check has to compare pixels,
    // since comparing file bytes would report an unsaved change here.
    for (int i = 0; i < 64 * 32; ++i) rgba.insert(rgba.end(), {200, 10, 10, 255});
    const auto same = write_png("same.png", devserver::encode_rgba_png(64, 32, rgba) );
    auto again = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::LoadSkinFile{same.string()});
    EXPECT_FALSE(again.view.unsaved);
    EXPECT_EQ(again.message, "");

    // The account now holds the red skin, so the standard one is a draft like any other and needs
    // a save to take effect.
    auto standard = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::PreviewDefaultSkin{});
    EXPECT_EQ(standard.message, "Предпросмотр стандартного скина Veltra. Нажмите «Сохранить» для применения.");
    EXPECT_FALSE(standard.view.custom);
    auto back = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SaveSkin{});
    EXPECT_EQ(back.message, "Скин сохранён в аккаунте Veltra.");
    EXPECT_EQ(back.view.texture.at(8, 8), (Rgba{0x5A, 0x7A, 0x3C, 255}));  // the server's standard skin
    // The save has just used up the draft, yet discarding still answers with its usual message and
    // not with a failure.
    EXPECT_EQ(final_as<ProfileOutcome::SkinPreview>(ProfileRequest::DiscardSkinChanges{}).message,
              "Несохранённые изменения скина отменены.");
}

TEST_F(ProfileRequests, ChangeFromAnotherDevice) {
    (void)final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    const auto mine = write_png("mine.png", devserver::flat_skin_png(64, 9, 9, 200));
    (void)final_as<ProfileOutcome::SkinPreview>(ProfileRequest::LoadSkinFile{mine.string()});
    // Comes after the worker's refresh and after the draft, so the worker still holds the older
    // version and learns of the change only at the next refresh.
    api_->change_skin_elsewhere(kEmail, 1, 200, 1);

    auto warned = final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    EXPECT_EQ(warned.message,
              "Скин изменён на другом устройстве. Предпросмотр сохранён; отмените изменения для получения новой версии.");
    EXPECT_TRUE(warned.view.unsaved);
    // Saving now would overwrite the other device's skin, so the draft has to be discarded first.
    EXPECT_EQ(failure(ProfileRequest::SaveSkin{}), "Скин изменён на другом устройстве. Отмените изменения и повторите.");

    // The other device's colour appears without another refresh: the earlier one kept the new
    // server skin beside the draft.
    auto discarded = final_as<ProfileOutcome::SkinPreview>(ProfileRequest::DiscardSkinChanges{});
    EXPECT_EQ(discarded.view.texture.at(8, 8), (Rgba{1, 200, 1, 255}));
    (void)final_as<ProfileOutcome::SkinPreview>(ProfileRequest::LoadSkinFile{mine.string()});
    EXPECT_EQ(final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SaveSkin{}).message,
              "Скин сохранён в аккаунте Veltra.");
    // Our own save must not be taken for a change from another device.
    EXPECT_EQ(final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{}).message, "");
}

TEST_F(ProfileRequests, ExpiredAccessIsRefreshedAndTheRequestRunsOnceMore) {
    // Only the first profile call gets this 401; the repeated one reaches the real handler.
    api_->queue_answer("/v1/profile", 401, R"({"error":"unauthorized"})");
    // Counted beforehand, so that refreshes made during setup do not matter.
    const auto refreshes = calls("/v1/session/refresh");
    auto loaded = final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    EXPECT_EQ(loaded.user.nickname, "Skinner");
    // The refused call and its single repeat.
    EXPECT_EQ(calls("/v1/profile"), 2u);
    EXPECT_EQ(calls("/v1/session/refresh"), refreshes + 1);
}

TEST_F(ProfileRequests, NicknameChange) {
    EXPECT_EQ(failure(ProfileRequest::ChangeNickname{"ab", "Skinner"}), "Введите никнейм: от 3 до 16 символов.");
    // Length is counted in bytes and checked before the alphabet: counted in letters this name
    // would fit into 16, yet it gets the length message.
    EXPECT_EQ(failure(ProfileRequest::ChangeNickname{"Ёжикёжикёжикёжи", "Skinner"}),  // 9 letters, 18 bytes
              "Введите никнейм: от 3 до 16 символов.");
    // 8 letters of two bytes make exactly 16 bytes, so the length passes and the alphabet rule
    // answers.
    EXPECT_EQ(failure(ProfileRequest::ChangeNickname{"ЁжикЁжик", "Skinner"}), "Разрешены латинские буквы, цифры и _.");
    // The refusals above were all decided locally.
    EXPECT_EQ(calls("/v1/profile/nickname"), 0u);
    auto changed = final_as<ProfileOutcome::NicknameChanged>(ProfileRequest::ChangeNickname{"New_Name", "Skinner"});
    EXPECT_EQ(changed.user.nickname, "New_Name");
    // The second value is the nickname the caller believes is current. The account is now
    // "New_Name", so "Skinner" is out of date and the change is refused.
    EXPECT_EQ(failure(ProfileRequest::ChangeNickname{"Other", "Skinner"}),
              "Никнейм уже изменён на другом устройстве. Обновите профиль.");
}

// A 256 KiB skin: its answers are larger than the account calls' usual cap, and its cache
// file larger than the cache's read cap, so after a restart it comes from the server only.
TEST_F(ProfileRequests, LargestSkinIsSavedAndReloadedAfterARestart) {
    // The fixed seed gives the same pixels on each run, and noise keeps the image from compressing
    // to almost nothing.
    std::mt19937 random(7);
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    for (auto& byte : rgba) byte = static_cast<std::uint8_t>(random());
    std::string png = devserver::encode_rgba_png(64, 64, rgba);
    // The closing IEND chunk has no data and takes 12 bytes: length, type and checksum, 4 each. It
    // is cut off and put back because it must stay last.
    const std::string end = png.substr(png.size() - 12);
    png.resize(png.size() - 12);
    // Pads with a chunk that decoders may skip, as its lower-case first letter marks it optional.
    // The two 12s are this chunk's own framing and the IEND chunk. If 16500 bytes were left, the
    // padding would be 245620, and 16500 + 245620 + 24 = 262144.
    png += devserver::png_chunk("prVt", std::string(262144 - png.size() - 12 - 12, 'p')) + end;
    ASSERT_EQ(png.size(), 262144u);
    (void)final_as<ProfileOutcome::Loaded>(ProfileRequest::Refresh{});
    const auto path = write_png("largest.png", png);
    (void)final_as<ProfileOutcome::SkinPreview>(ProfileRequest::LoadSkinFile{path.string()});
    EXPECT_EQ(final_as<ProfileOutcome::SkinPreview>(ProfileRequest::SaveSkin{}).message, "Скин сохранён в аккаунте Veltra.");

    start_worker();
    sign_in(kEmail, kPassword);
    auto answers = run(ProfileRequest::Refresh{});
    ASSERT_EQ(answers.size(), 1u) << "no cached first picture from a file over the cache's cap";
    const auto& loaded = std::get<ProfileOutcome::Loaded>(answers[0].outcome->value);
    EXPECT_TRUE(loaded.view.custom);
    // Column 40 of row 8 starts at byte (8 * 64 + 40) * 4 = 2208, its red value. A match shows
    // that the server returned the saved pixels.
    EXPECT_EQ(loaded.view.texture.at(40, 8)[0], rgba[(8 * 64 + 40) * 4]);
}

}  // namespace
}  // namespace veltra::profile
