// The content server's news document (news.json): a small valid feed. Tests replace the
// file or inject faults through the server.

#include "devserver/server.h"

namespace veltra::devserver {
namespace {

std::string content_host() {
    const std::string base = VELTRA_CONTENT_BASE_URL;
    const std::string prefix = "https://";
    std::string host = base.substr(base.rfind(prefix, 0) == 0 ? prefix.size() : 0);
    return host.substr(0, host.find_first_of("/:"));
}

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
    }
  ]
}
)";

class NewsService final : public Service {
public:
    std::string_view name() const override { return "news"; }

    Result<void, std::string> install(Server& server, const ServiceContext&) override {
        server.site(content_host()).put_file("/news.json", kNewsFeed, "application/json");
        return {};
    }
};

}  // namespace

std::unique_ptr<Service> make_news_service() { return std::make_unique<NewsService>(); }

}  // namespace veltra::devserver
