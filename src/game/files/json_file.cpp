#include "game/files/json_file.h"

#include <vector>

#include "game/errors.h"
#include "game/files/files.h"

namespace veltra::game {

platform::SysResult<std::optional<std::string>> read_capped(int fd, std::uint64_t max_bytes) {
    auto status = platform::open_file_status(fd);
    if (!status) return tl::unexpected(status.error());
    if (status->size > max_bytes) return std::optional<std::string>();
    std::string text;
    text.reserve(static_cast<std::size_t>(status->size));
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        auto got = platform::read_some(fd, buffer);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) break;
        if (text.size() + *got > max_bytes) return std::optional<std::string>();
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return std::optional<std::string>(std::move(text));
}

namespace {

GameResult<nlohmann::json> read_opened_document(int file, bool keep_later_duplicates) {
    auto text = read_capped(file, kMaxStateFileBytes);
    if (!text) return fail(invalid_metadata_error(describe_io_error(text.error())));
    if (!*text) {
        return fail(oversized_metadata_error());
    }
    JsonReadOptions options;
    options.max_bytes = kMaxStateFileBytes;
    auto document = keep_later_duplicates ? parse_json_value(**text, options)
                                          : parse_json_strict(**text, options);
    if (!document) return fail(invalid_metadata_error(document.error()));
    return std::move(*document);
}

}  // namespace

GameResult<nlohmann::json> read_json_document(const std::filesystem::path& path,
                                              bool keep_later_duplicates) {
    auto file = platform::open_for_reading(path);
    if (!file) return fail(io_error_to_game_error(file.error()));
    return read_opened_document(file->get(), keep_later_duplicates);
}

GameResult<nlohmann::json> read_json_document(const RootAnchor& root, const std::filesystem::path& path,
                                              bool keep_later_duplicates) {
    auto file = root.open_for_reading(path);
    if (!file) return fail(file.error());
    return read_opened_document(file->get(), keep_later_duplicates);
}

GameResult<void> store_json_text(const std::filesystem::path& path,
                                 Result<std::string, JsonError> text) {
    if (!text) return fail(invalid_metadata_error(text.error()));
    return write_file_atomic(path, *text);
}

}  // namespace veltra::game
