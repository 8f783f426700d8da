#include "game/files/paths.h"

#include <array>
#include <vector>

#include "game/errors.h"
#include "platform/fs_ops.h"
#include "support/utf8.h"

namespace veltra::game {
namespace fs = std::filesystem;

namespace {


// Decodes one UTF-8 sequence (the text is known to be well formed).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    char32_t c = b(i);
    if (c < 0x80) {
        i += 1;
    } else if (c < 0xE0) {
        c = (c & 0x1F) << 6 | (b(i + 1) & 0x3F);
        i += 2;
    } else if (c < 0xF0) {
        c = (c & 0x0F) << 12 | (b(i + 1) & 0x3F) << 6 | (b(i + 2) & 0x3F);
        i += 3;
    } else {
        c = (c & 0x07) << 18 | (b(i + 1) & 0x3F) << 12 | (b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F);
        i += 4;
    }
    return c;
}

bool is_refused_character(char32_t c) {
    switch (c) {
        case U'<':
        case U'>':
        case U'"':
        case U'*':
        case U'?':
        case U'|':
            return true;
        default:
            return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

// Device names Windows reserves whatever the extension: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, CLOCK$, COM1-9 and LPT1-9 (also with superscript 1, 2, 3).
bool is_reserved_device(std::string base) {
    static constexpr std::array<std::string_view, 7> kNames = {"CON",    "PRN",     "AUX",   "NUL",
                                                               "CONIN$", "CONOUT$", "CLOCK$"};
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (std::string_view name : kNames) {
        if (base == name) return true;
    }
    if (base.size() < 4 || !(base.starts_with("COM") || base.starts_with("LPT"))) return false;
    std::string_view digit = std::string_view(base).substr(3);
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

bool is_valid_windows_name(std::string_view name) {
    if (name.back() == ' ' || name.back() == '.') return false;
    for (std::size_t i = 0; i < name.size();) {
        if (is_refused_character(next_code_point(name, i))) return false;
    }
    return !is_reserved_device(std::string(name.substr(0, name.find('.'))));
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = text.find('/', start);
        pieces.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}

}  // namespace

GameResult<fs::path> validate_relative_path(std::string_view relative) {
    if (relative.empty() || relative.size() > kMaxRelativePathBytes ||
        relative.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos ||
        !is_valid_utf8(relative)) {
        return fail(invalid("Недопустимый относительный путь."));
    }
    const auto pieces = split(relative);
    // Components as Windows reads them: a leading "/" is a root ("//" a network prefix),
    // empty pieces and an inner "." are skipped here and refused below.
    if (relative.front() == '/') return fail(invalid("Путь выходит за папку профиля."));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string_view piece = pieces[i];
        if (piece.empty()) continue;
        if (piece == ".") {
            if (i == 0) return fail(invalid("Путь выходит за папку профиля."));
            continue;
        }
        if (piece == "..") return fail(invalid("Путь выходит за папку профиля."));
        if (!is_valid_windows_name(piece)) return fail(invalid("Недопустимое имя файла Windows."));
    }
    for (std::string_view piece : pieces) {
        if (piece.empty() || piece == "." || piece == "..") {
            return fail(invalid("Недопустимые сегменты пути."));
        }
    }
    return fs::path(relative);
}

fs::path normal_path_form(const fs::path& path) {
    const std::string& text = path.native();
    std::string normal = text.starts_with('/') ? "/" : "";
    for (std::string_view piece : split(text)) {
        if (piece.empty() || piece == ".") continue;
        if (!normal.empty() && normal.back() != '/') normal += '/';
        normal += piece;
    }
    if (normal.empty() && !text.empty()) normal = ".";
    return normal;
}

GameError link_in_managed_folder_error() {
    return invalid("Переход через ссылку в управляемой папке запрещён.");
}

GameResult<std::optional<EntryInfo>> ensure_no_link_in_path(const fs::path& path) {
    auto status = platform::entry_status_no_follow(normal_path_form(path));
    if (!status) return fail(io_error_to_game_error(status.error()));
    if (!*status) return std::optional<EntryInfo>();
    if ((*status)->is_link) {
        return fail(link_in_managed_folder_error());
    }
    return std::optional<EntryInfo>(EntryInfo{(*status)->is_directory, (*status)->size});
}

GameResult<fs::path> join_managed_path(const fs::path& root, std::string_view relative) {
    auto validated = validate_relative_path(relative);
    if (!validated) return fail(validated.error());
    fs::path joined = normal_path_form(root);
    if (auto checked = ensure_no_link_in_path(joined); !checked) return fail(checked.error());
    for (std::string_view piece : split(relative)) {
        joined /= fs::path(piece);
        if (auto checked = ensure_no_link_in_path(joined); !checked) return fail(checked.error());
    }
    return joined;
}

GameResult<fs::path> join_validated_path(const fs::path& base, std::string_view relative) {
    auto validated = validate_relative_path(relative);
    if (!validated) return fail(validated.error());
    return normal_path_form(base) / *validated;
}

std::string strip_verbatim_prefix(const fs::path& path) {
    std::string text = path_to_utf8(path);
    constexpr std::string_view kUnc = "\\\\?\\UNC\\";
    constexpr std::string_view kVerbatim = "\\\\?\\";
    if (text.starts_with(kUnc)) return "\\\\" + text.substr(kUnc.size());
    if (text.starts_with(kVerbatim)) return text.substr(kVerbatim.size());
    return text;
}

}  // namespace veltra::game
