// The content server's news document (news.json): a valid feed of eight posts. Tests replace the
// file or inject faults through the server.

#include "devserver/server.h"
#include "devserver/services/modpack.h"

namespace veltra::devserver {
namespace {

// Eight posts that show every kind of row: a heading of one blank, a note without its own
// heading, a title that wraps, posts with and without a link.
constexpr const char* kNewsFeed = R"({
  "version": 1,
  "posts": [
    {
      "date": "1 декабря 2026",
      "title": "Локальный мир Veltra",
      "heading": "Новости сервера",
      "body": "Эта лента пришла с локального сервера новостей.\nВторая строка новости.",
      "url": "https://content.veltra.example/posts/local-world"
    },
    {
      "date": "28 ноября 2026",
      "title": "Сборка 1.0.2",
      "heading": "",
      "body": "Обновлены моды сборки.",
      "note": "Перед игрой проверьте файлы клиента.",
      "note_heading": "Совет",
      "url": null
    },
    {
      "date": "25 ноября 2026",
      "title": "Зимний ивент на спавне",
      "heading": " ",
      "body": "У этой новости заголовок из одного пробела: строка заголовка есть, но пустая.",
      "url": "https://content.veltra.example/posts/winter-event"
    },
    {
      "date": "20 ноября 2026",
      "title": "Технические работы",
      "heading": "Расписание",
      "body": "Сервер будет недоступен с 03:00 до 05:00 по московскому времени.",
      "note": "Заметка без собственного заголовка: сразу текст, без строки заголовка над ним.",
      "note_heading": ""
    },
    {
      "date": "15 ноября 2026",
      "title": "Очень длинный заголовок новости, который не помещается в одну строку и переносится по словам на следующие строки карточки",
      "heading": "",
      "body": "Карточка растёт вместе с заголовком.",
      "url": "https://content.veltra.example/posts/long-title"
    },
    {
      "date": "10 ноября 2026",
      "title": "Новые скины в магазине",
      "heading": "Магазин",
      "body": "Длинный текст новости, чтобы абзац занимал несколько строк при любой ширине окна. В магазине появились новые наборы скинов, а старые получили обновлённые текстуры. Загляните на сайт, чтобы посмотреть на них.",
      "note": "Скидка действует до конца месяца.",
      "note_heading": "Важно",
      "url": "https://content.veltra.example/posts/skins"
    },
    {
      "date": "5 ноября 2026",
      "title": "Сборка 1.0.1",
      "heading": "Исправления",
      "body": "Исправлены вылеты при входе на сервер."
    },
    {
      "date": "1 ноября 2026",
      "title": "Открытие сервера",
      "heading": "",
      "body": "Сервер Veltra открыт для всех игроков.",
      "url": "https://content.veltra.example/posts/opening"
    }
  ]
}
)";

// The object keeps nothing of its own: install hands the feed to a Site, which answers the
// requests from then on. Whatever replaces the document later therefore has to go through that
// Site and not through this class.
class NewsService final : public Service {
public:
    // The view points at a string literal, so it stays valid even after the service is destroyed.
    std::string_view name() const override { return "news"; }

    // The context goes unused because the feed is a constant and needs nothing from the state
    // folder. Nothing here parses the JSON either, so a syntax slip in kNewsFeed would still
    // install without an error and show only in whatever reads the feed.
    Result<void, std::string> install(Server& server, const ServiceContext&) override {
        // put_file takes a std::string, so the site gets its own copy of the text, up to the
        // literal's terminating zero. The content type is given because the default is
        // application/octet-stream; the traffic stays at Read, which keeps successful fetches out
        // of the terminal. A later put_file at the same path wins.
        server.site(content_server_host()).put_file("/news.json", kNewsFeed, "application/json");
        return {};
    }
};

}  // namespace

// The class sits in an unnamed namespace, so other files can get one only through this function;
// the caller owns the result.
std::unique_ptr<Service> make_news_service() { return std::make_unique<NewsService>(); }

}  // namespace veltra::devserver
