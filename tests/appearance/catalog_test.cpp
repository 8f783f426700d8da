/*
 * Tests which catalog documents the validator accepts and what message it gives for the rest, how
 * loading and refreshing behave against a test server, and what the picture cache agrees to open.
 * The rule table works on JSON built in memory, while the CatalogWorld tests request the same
 * address through a curl hook into the test world. A load fills the list read with
 * catalog_snapshot() and saves a copy below the root folder. The order of steps inside a test
 * therefore matters: a copy saved by one step decides what a later failing load returns.
 */
#include "appearance/catalog.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/digest.h"
#include "testing/files.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"
#include "testing/world.h"

namespace veltra::appearance {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kAddress = "https://content.veltra.example/appearance-catalog.json";

// With a plain id the defaults form a valid entry, so a case shows only what it changes. An empty
// filename selects the default name: entry("a", "mod", "", "vr") gets a.jar, while other kinds get
// .zip.
json entry(std::string id, std::string kind = "resource", std::string filename = "", std::string category = "textures") {
    if (filename.empty()) filename = id + (kind == "mod" ? ".jar" : ".zip");
    return {{"id", id}, {"title", "T"}, {"description", ""}, {"source", ""}, {"kind", kind},
            {"recommended", false}, {"filename", filename}, {"category", category}};
}

// Folds both outcomes into one string, "ok:" with the item count or the error text, so one table
// column can hold either.
std::string validate(const json& document) {
    auto items = validate_catalog_entries(document.dump(), kAddress);
    return items ? "ok:" + std::to_string(items->size()) : items.error();
}

json with_items(std::vector<json> items) { return {{"format", 1}, {"items", items}}; }

TEST(CatalogRules, EachRuleWithItsMessage) {
    const std::string bad = "Некорректный ID или имя файла в каталоге";
    auto change = [](json e, const std::string& key, json value) {
        e[key] = std::move(value);
        return e;
    };
    // The ids p0 to p149 also give distinct filenames; otherwise the duplicate rules would refuse
    // the list and the size limit would go untested.
    std::vector<json> many(150, json());
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = entry("p" + std::to_string(i));
    std::vector<json> too_many = many;
    too_many.push_back(entry("extra"));
    // Expected texts are compared whole, so a case also fixes which rule speaks first: format 2
    // with an unknown member reports the member, not the format. Neighbouring cases mark the
    // limits, such as ids of 80 and 81 letters. Where two entries clash, only the tested property
    // collides: the repeated id has another filename, and x.zip and X.zip have different ids.
    // Filenames are unique per kind, ignoring case, so a resource and a shader may share x.zip.
    const struct {
        const char* name;
        json document;
        std::string expected;
    } cases[] = {
        {"empty", with_items({}), "ok:0"},
        {"150 items", with_items(many), "ok:150"},
        {"151 items", with_items(too_many), "Некорректная версия или размер каталога"},
        {"format 2", {{"format", 2}, {"items", json::array()}}, "Некорректная версия или размер каталога"},
        {"format 2 with an unreadable entry", {{"format", 2}, {"items", json::array({change(entry("a"), "x", 1)})}},
         "items[0]: unknown member \"x\""},
        {"one-letter id", with_items({entry("a")}), "ok:1"},
        {"80-letter id", with_items({entry(std::string(80, 'a'))}), "ok:1"},
        {"81-letter id", with_items({entry(std::string(81, 'a'))}), bad},
        {"upper-case id", with_items({entry("A")}), bad},
        {"underscore id", with_items({entry("a_b")}), bad},
        {"empty id", with_items({change(entry("x"), "id", "")}), bad},
        {"same id twice", with_items({entry("a"), change(entry("a"), "filename", "b.zip")}), bad},
        {"upper-case .ZIP", with_items({entry("a", "resource", "a.ZIP")}), bad},
        {"mod named .jar", with_items({entry("a", "mod", ".jar")}), bad},
        {"mod one letter", with_items({entry("a", "mod", "m.jar")}), "ok:1"},
        {"resource and shader share a name", with_items({entry("a", "resource", "x.zip"), entry("b", "shader", "x.zip")}), "ok:2"},
        {"two resources differ in case", with_items({entry("a", "resource", "x.zip"), entry("b", "resource", "X.zip")}), bad},
        {"backslash", with_items({entry("a", "resource", "a\\b.zip")}), bad},
        {"auth mod", with_items({entry("a", "mod", "veltra-auth-x.jar")}), "Veltra Auth нельзя добавлять в каталог"},
        {"unknown kind", with_items({entry("a", "sound", "a.zip")}), "Неизвестный тип каталога"},
        {"required pack", with_items({entry("a", "resource", "create_style_lightmans_currency.zip")}), "Обязательный ZIP нельзя переопределять"},
        {"required id", with_items({entry("required-create-style")}), "Обязательный ZIP не отображается в каталоге"},
        {"totem", with_items({entry("totem-dorvask", "resource", "Totem_Dorvask.zip")}), "ok:1"},
        {"totem lower case", with_items({entry("totem-dorvask", "resource", "totem_dorvask.zip")}), "Тотем Dorvask нельзя переопределять"},
        {"totem as mod", with_items({entry("totem-dorvask", "mod", "Totem_Dorvask.jar")}), "Тотем Dorvask нельзя переопределять"},
        {"mod vr", with_items({entry("a", "mod", "", "vr")}), "ok:1"},
        {"resource vr", with_items({entry("a", "resource", "", "vr")}), "Неизвестная категория"},
        {"resource other", with_items({entry("a", "resource", "", "other")}), "Неизвестная категория"},
        {"http source", with_items({change(entry("a"), "source", "http://x.example/")}), "Некорректная ссылка на автора"},
        {"port 8443 source", with_items({change(entry("a"), "source", "https://x.example:8443/")}), "Некорректная ссылка на автора"},
        {"source with an empty user name", with_items({change(entry("a"), "source", "https://@x.example/")}), "ok:1"},
        {"source with a lone #", with_items({change(entry("a"), "source", "https://x.example/#")}),
         "Некорректная ссылка на автора"},
        {"image by path", with_items({change(entry("a"), "image", "/i/a.png")}), "ok:1"},
        {"image without slashes", with_items({change(entry("a"), "image", "https:i/a.png")}), "ok:1"},
        {"image that does not parse", with_items({change(entry("a"), "image", "https://ho|st/a.png")}),
         "domain-invalid-code-point"},
        {"image null", with_items({change(entry("a"), "image", nullptr)}), "ok:1"},
        {"image elsewhere", with_items({change(entry("a"), "image", "https://other.example/a.png")}),
         "Изображение должно находиться на сервере каталога"},
        {"title of 121 bytes", with_items({change(entry("a"), "title", std::string(121, 't'))}), bad},
        {"description of 401 bytes", with_items({change(entry("a"), "description", std::string(401, 'd'))}), bad},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.document), c.expected) << c.name;

    // One member too many and one missing must each fail; the wording is left open here.
    json unknown = entry("a");
    unknown["extra"] = 1;
    json no_recommended = entry("a");
    no_recommended.erase("recommended");
    for (const json& unreadable : {with_items({unknown}), with_items({no_recommended})}) {
        const std::string result = validate(unreadable);
        EXPECT_FALSE(result.starts_with("ok")) << result;
    }
    // The table shows only that a path is accepted; this shows that the stored value is the full
    // URL, resolved against the catalog address.
    auto image = validate_catalog_entries(with_items({change(entry("a"), "image", "/i/a.png")}).dump(), kAddress);
    ASSERT_TRUE(image);
    EXPECT_EQ((*image)[0].image, "https://content.veltra.example/i/a.png");
}

class CatalogWorld : public test::WorldTest {
protected:
    CatalogFetch fetch() {
        CatalogFetch fetch;
        fetch.url = kAddress;
        fetch.hook = test::make_curl_hook(world);
        return fetch;
    }
    devserver::Site& content() { return world.site("content.veltra.example"); }

    // GoogleTest builds a new fixture per test, so no saved copy carries over from another test.
    test::TempDir root;
};

TEST_F(CatalogWorld, RefreshLoadsTheCatalogAndFetchesEachPictureOnce) {
    ASSERT_EQ(refresh_catalog(root.path(), fetch()), std::nullopt);
    const auto items = catalog_snapshot();
    ASSERT_EQ(items.size(), 25u);
    EXPECT_TRUE(find_totem_catalog_item());
    EXPECT_TRUE(fs::exists(catalog_cache_path(root / "cache", kAddress)));
    int pictures = 0;
    const auto images = open_catalog_images(root.path());
    ASSERT_TRUE(images);
    for (const auto& item : items) {
        if (!item.image) continue;
        // Checked in both directions: a .png picture must be in the cache and any other must be
        // absent. better-leaves is expected absent whatever its address ends with.
        const bool png = item.image->ends_with(".png") && item.id != "better-leaves";
        EXPECT_EQ(read_cached_catalog_image(images->get(), *item.image).has_value(), png)
            << item.id;
        pictures += png;
    }
    // Keeps the loop from passing with few or no pictures compared.
    EXPECT_GT(pictures, 15);
    // Counts requests for the whole host, so the difference covers the catalog and the pictures: 1
    // + 3 = 4. Asking again for a cached picture would raise it.
    const auto before = world.server().request_count("content.veltra.example");
    ASSERT_EQ(refresh_catalog(root.path(), fetch()), std::nullopt);
    // Only the catalog and the three pictures that were not PNGs are asked again.
    EXPECT_EQ(world.server().request_count("content.veltra.example") - before, 4u);
    for (const auto& entry : fs::directory_iterator(root / "cache/appearance-images")) {
        EXPECT_TRUE(entry.path().extension() == ".png") << entry.path();
    }
}

TEST_F(CatalogWorld, SizeAnswersAndTheCachedCopy) {
    const std::string valid = with_items({entry("a")}).dump();
    // JSON allows spaces after the document, so only the size changes: exactly 262,144 bytes, the
    // largest size still accepted.
    const std::string exact = valid + std::string(262'144 - valid.size(), ' ');
    content().put_file("/appearance-catalog.json", exact, "application/json");
    world.server().set_fault("content.veltra.example", "/appearance-catalog.json", devserver::Fault::without_length());
    EXPECT_TRUE(load_catalog(root.path(), fetch()));
    EXPECT_EQ(catalog_snapshot().size(), 1u);

    // Offline or refused now: the cached copy serves, with no error.
    content().put_file("/appearance-catalog.json", exact + " ", "application/json");
    // The body is now 262,145 bytes and is refused, but the copy saved by the first load stands in
    // and supplies the single item.
    EXPECT_TRUE(load_catalog(root.path(), fetch()));
    EXPECT_EQ(catalog_snapshot().size(), 1u);
    // Without the saved copy the refusal surfaces as an error, and the list is emptied rather than
    // keeping the old item.
    fs::remove(catalog_cache_path(root / "cache", kAddress));
    EXPECT_EQ(load_catalog(root.path(), fetch()).error(),
              "Файл каталога превышает допустимый размер");
    EXPECT_TRUE(catalog_snapshot().empty());

    // The failed loads save no copy, so each fault from here on reaches the caller. The text
    // expected is the one for status 500, not the one for an oversized file.
    world.server().set_fault("content.veltra.example", "/appearance-catalog.json", devserver::Fault::wrong_length(300'000));
    EXPECT_EQ(load_catalog(root.path(), fetch()).error(),
              "Сервер не вернул допустимый файл каталога");
    world.server().set_fault("content.veltra.example", "/appearance-catalog.json", devserver::Fault::with_status(500));
    EXPECT_EQ(load_catalog(root.path(), fetch()).error(),
              "Сервер не вернул допустимый файл каталога");
    CatalogFetch offline = fetch();
    offline.hook = test::make_curl_hook(world.hosts(), 1, world.ca_file());  // nothing listens there
    const auto error = load_catalog(root.path(), offline);
    // ASSERT, because error() below needs a failed result.
    ASSERT_FALSE(error);
    EXPECT_FALSE(error.error().empty());
}

TEST_F(CatalogWorld, ADrippingServerMeetsTheWholeRequestLimitAndShutdownEndsItAtOnce) {
    world.server().set_fault("content.veltra.example", "/appearance-catalog.json", devserver::Fault::slow(20));
    CatalogFetch limited = fetch();
    // The limit covers the whole transfer, so data that keeps trickling in must not extend it. The
    // 4 s bound below leaves 2.5 s of slack for a slow machine.
    limited.catalog_limit = std::chrono::milliseconds(1500);
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(load_catalog(root.path(), limited));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

    // The stop comes while the transfer runs: once the world has the request.
    CatalogFetch cancelled = fetch();
    // Read before the load starts; taken later, it could already include the new request, and the
    // poll would wait for another.
    const auto asked = world.server().request_count("content.veltra.example", "/appearance-catalog.json");
    // If no request arrives within 10 s the poll fails, but the cancel is still sent, so the load
    // can end and join() can return.
    std::thread stopper([&] {
        EXPECT_TRUE(test::poll_until([&] {
            return world.server().request_count("content.veltra.example", "/appearance-catalog.json") > asked;
        }, std::chrono::seconds(10)));
        cancelled.cancel.request_cancel();
    });
    started = std::chrono::steady_clock::now();
    EXPECT_FALSE(load_catalog(root.path(), cancelled));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
}

TEST(CatalogPictures, ALinkOrFifoInTheCacheIsNeverRead) {
    test::TempDir root;
    const fs::path cache = root / "cache";
    const std::string url = "https://content.veltra.example/p.png";
    fs::create_directories(cache / "appearance-images");
    test::write_file(cache / "target.png", "\x89PNG\r\n\x1A\nxx");
    // Sits at the exact path the cache uses for this address, so the lookup meets the link instead
    // of finding nothing.
    fs::create_symlink(cache / "target.png", catalog_image_path(cache, url));
    auto images = open_catalog_images(root.path());
    ASSERT_TRUE(images);
    EXPECT_FALSE(read_cached_catalog_image(images->get(), url));
    fs::remove(catalog_image_path(cache, url));
    // A plain open of a FIFO for reading blocks until a writer appears, and there is none, so such
    // a read would hang the test.
    ASSERT_EQ(::mkfifo(catalog_image_path(cache, url).c_str(), 0644), 0);
    EXPECT_FALSE(read_cached_catalog_image(images->get(), url));
    // The picture folder itself a link: nothing is held, nothing read through it.
    fs::remove_all(cache / "appearance-images");
    // The target is an existing folder, so the refusal is due to the link itself.
    fs::create_directory_symlink(cache, cache / "appearance-images");
    EXPECT_FALSE(open_catalog_images(root.path()));
}

}  // namespace
}  // namespace veltra::appearance
