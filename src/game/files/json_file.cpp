/*
 * Reads JSON state files under a size cap and hands finished JSON text to the atomic file writer.
 * The size is judged first, then the bytes go piece by piece through a callback into the parser,
 * and the callback counts them against the cap again. The parser can report only a JSON error, so
 * a flag shared between callback and caller tells an oversized file from a malformed one. The
 * overloads with a root anchor differ only in how they reach the file.
 */
#include "game/files/json_file.h"

#include <vector>

#include "game/errors.h"
#include "game/files/files.h"

namespace veltra::game {

platform::SysResult<std::optional<std::string>> read_capped(int fd, std::uint64_t max_bytes) {
    auto status = platform::open_file_status(fd);
    if (!status) return tl::unexpected(status.error());
    // The empty optional stands for "too large" and differs from an empty string, which is the
    // result for an empty file.
    if (status->size > max_bytes) return std::optional<std::string>();
    std::string text;
    text.reserve(static_cast<std::size_t>(status->size));
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        auto got = platform::read_some(fd, buffer);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) break;
        // The file may have grown since its size was taken, so the sum is tested before the piece
        // is added. With a cap of 10 and 8 bytes held, a piece of 2 passes and a piece of 3 is
        // refused.
        if (text.size() + *got > max_bytes) return std::optional<std::string>();
        text.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return std::optional<std::string>(std::move(text));
}

namespace detail {

GameResult<platform::UniqueFd> open_state_file(const std::filesystem::path& path) {
    auto status = platform::entry_status(path);
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (status->size > kMaxStateFileBytes) return fail(oversized_metadata_error());
    auto file = platform::open_for_reading(path);
    if (!file) return fail(io_error_to_game_error(file.error()));
    return std::move(*file);
}

GameResult<platform::UniqueFd> open_state_file(const RootAnchor& root, const std::filesystem::path& path) {
    auto status = root.status(path);
    if (!status) return fail(std::move(status.error()));
    // A missing file is left to the open, which words it like any other.
    if (*status && (*status)->size > kMaxStateFileBytes) return fail(oversized_metadata_error());
    return root.open_for_reading(path);
}

// The returned source keeps a reference to `oversized` and does not own `fd`, so both must outlive
// the parsing. It reads on from the descriptor's position and therefore serves one pass.
JsonByteSource state_file_bytes(int fd, bool& oversized) {
    // The size was judged before the open; a file that grew since stops at the cap.
    return [fd, &oversized, total = std::uint64_t{0}](std::span<char> buffer) mutable
           -> Result<std::size_t, std::string> {
        auto got = platform::read_some(
            fd, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
        if (!got) return fail(describe_io_error(got.error()));
        total += *got;
        // A file of exactly the cap passes; one byte more fails. The error text below does not
        // reach the caller, as `state_file_error` looks at the flag first.
        if (total > kMaxStateFileBytes) {
            oversized = true;
            return fail(std::string("over the size cap"));
        }
        return *got;
    };
}

JsonReadOptions state_file_options() {
    JsonReadOptions options;
    options.max_bytes = kMaxStateFileBytes;
    return options;
}

GameError state_file_error(const JsonError& error, bool oversized) {
    if (oversized) return oversized_metadata_error();
    return invalid_metadata_error(error);
}

}  // namespace detail

namespace {

// The open state file as a JSON document, read as `read_json_document` reads it.
GameResult<nlohmann::json> opened_json_document(GameResult<platform::UniqueFd> file, bool keep_later_duplicates) {
    // `file` is held by value, so the descriptor stays open until the parser is done. Taking the
    // whole result also lets both overloads pass on a failed open here.
    if (!file) return fail(std::move(file.error()));
    bool oversized = false;
    JsonReadOptions options = detail::state_file_options();
    options.keep_later_duplicates = keep_later_duplicates;
    auto document = parse_json_stream(detail::state_file_bytes(file->get(), oversized), options);
    if (!document) return fail(detail::state_file_error(document.error(), oversized));
    return std::move(*document);
}

}  // namespace

GameResult<nlohmann::json> read_json_document(const std::filesystem::path& path,
                                              bool keep_later_duplicates) {
    return opened_json_document(detail::open_state_file(path), keep_later_duplicates);
}

GameResult<nlohmann::json> read_json_document(const RootAnchor& root, const std::filesystem::path& path,
                                              bool keep_later_duplicates) {
    return opened_json_document(detail::open_state_file(root, path), keep_later_duplicates);
}

GameResult<void> store_json_text(const std::filesystem::path& path,
                                 Result<std::string, JsonError> text) {
    if (!text) return fail(invalid_metadata_error(text.error()));
    return write_file_atomic(path, *text);
}

GameResult<void> store_json_text(const RootAnchor& root, const std::filesystem::path& path,
                                 Result<std::string, JsonError> text) {
    if (!text) return fail(invalid_metadata_error(text.error()));
    return write_file_atomic(root, path, *text);
}

}  // namespace veltra::game
