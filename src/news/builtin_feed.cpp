// The news shown when the server's feed cannot be had: a valid news.json of two posts.

#include "news/feed.h"

namespace veltra::news {

namespace {

constexpr std::string_view kBuiltinFeed = R"({
  "version": 1,
  "posts": [
    {
      "date": "19 ноября 2026",
      "title": "Обновление Veltra Launcher",
      "heading": "Профиль",
      "body": "В профиле появился 3D-просмотр скина: его можно вращать и приближать. Изменения скина действуют после сохранения.",
      "note": "Новости проекта появятся здесь после подключения ленты сервера."
    },
    {
      "date": "15 ноября 2026",
      "title": "Проверка обновлений сборки",
      "heading": "Локальная тестовая сборка",
      "body": "Автоматическое обновление тестовой сборки до версии 1.0.1 проверено с модами AppleSkin и Mouse Tweaks."
    }
  ]
})";

}  // namespace

std::string_view builtin_feed_document() { return kBuiltinFeed; }

}  // namespace veltra::news
