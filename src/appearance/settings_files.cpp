/*
 * Turns the pack and shader entries of options.txt and iris.properties into snapshots and splices
 * changed entries back into the old text. Options are handled as plain `key:value` lines, while
 * Iris lines pass through parse_key_value_lines, split_properties_entry and
 * unescape_properties_text, because one properties entry may span several physical lines and spell
 * its key with escapes. Both writers build the whole new text in memory and call ensure_unchanged
 * as the last step before the replacement. Nothing is kept between calls: the snapshot carries the
 * old bytes and the old values, so each write needs the one its reader returned.
 */
#include "appearance/settings_files.h"

#include <nlohmann/json.hpp>

#include "addon_archive/below_root.h"
#include "addon_archive/guards.h"
#include "game/errors.h"
#include "game/files/files.h"
#include "support/json.h"
#include "support/utf8.h"

namespace veltra::appearance {

namespace fs = std::filesystem;
using addon_archive::in_addon_terms;
using addon_archive::invalid;
using addon_archive::read_plain_file_below;
using addon_archive::remove_existing_file_below;
using game::GameResult;

namespace {

constexpr std::string_view kResourcePacks = "resourcePacks";
constexpr std::string_view kIncompatible = "incompatibleResourcePacks";
constexpr std::string_view kEnableShaders = "enableShaders";
constexpr std::string_view kShaderPack = "shaderPack";
// U+FEFF in UTF-8. It sits in front of the first key, which would not match its name unless the
// mark is taken off first.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Line endings are left out, so a scan over blanks cannot run into the next line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

/// The value after "key:" as a JSON array of strings, blanks around it allowed.
GameResult<std::vector<std::string>> parse_pack_list(std::string_view value) {
    // One bad element refuses the whole list. Skipping it instead would make the next write drop
    // an entry the player had.
    auto document = parse_json_strict(value);
    if (!document) return fail(game::invalid_metadata_error(document.error()));
    if (!document->is_array()) return fail(game::invalid_metadata_error("expected an array of strings"));
    std::vector<std::string> packs;
    for (const auto& item : *document) {
        if (!item.is_string()) return fail(game::invalid_metadata_error("expected an array of strings"));
        packs.push_back(item.get<std::string>());
    }
    return packs;
}

/// The settings write's guard: the file must still be exactly as the snapshot read it.
GameResult<void> ensure_unchanged(const game::RootAnchor& anchor, const fs::path& path,
                                  const std::optional<std::string>& contents, const char* changed) {
    auto now = read_bounded_settings_file(anchor, path);
    if (!now) return fail(now.error());
    // Comparing the optionals also catches a file that appeared or vanished since the read: no
    // file and an empty file are different values.
    if (*now != contents) return fail(invalid(changed));
    return {};
}

// The first byte tells the length and each later byte carries six bits. U+0416 lies between 0x80
// and 0x800, so it becomes 0xC0 | 0x10 = 0xD0 and 0x80 | 0x16 = 0x96. Surrogates are not checked
// here; the caller swaps lone ones for U+FFFD beforehand.
void append_utf8(std::string& out, char32_t c) {
    std::string piece;
    if (c < 0x80) {
        piece = static_cast<char>(c);
    } else if (c < 0x800) {
        piece = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        piece = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        piece = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    out += piece;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Outside the range of a digit, so the caller can tell a wrong character from a real 0.
    return -1;
}

}  // namespace

GameResult<std::optional<std::string>> read_bounded_settings_file(const game::RootAnchor& anchor,
                                                                  const fs::path& path) {
    return read_plain_file_below(anchor, path, kMaxSettingsFileBytes,
                                 "Слишком большой файл настроек оформления.");
}

GameResult<OptionsSnapshot> read_options_resource_packs(const game::RootAnchor& anchor,
                                                        const fs::path& game_directory) {
    OptionsSnapshot snapshot;
    snapshot.path = game_directory / "options.txt";
    auto bytes = read_bounded_settings_file(anchor, snapshot.path);
    if (!bytes) return fail(bytes.error());
    snapshot.contents = std::move(*bytes);
    // A missing file is parsed as empty text and gives two empty lists; `contents` stays unset,
    // which later tells the writer to start a new file and the restore to remove it.
    std::string_view text = snapshot.contents ? std::string_view(*snapshot.contents) : std::string_view();
    // The whole file is checked before any line is parsed, so a bad byte in an unrelated line
    // refuses the read as well.
    if (!is_valid_utf8(text)) return fail(invalid("Файл options.txt должен быть в UTF-8."));
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    while (!text.empty()) {
        // A last line without LF gives npos, which as a length takes the rest and then empties
        // `text`, ending the loop.
        const std::size_t feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        for (auto [key, list] : {std::pair{kResourcePacks, &snapshot.resource_packs},
                                 std::pair{kIncompatible, &snapshot.incompatible_resource_packs}}) {
            // The size test must come first, as it makes line[key.size()] exist. The colon
            // directly after the key keeps a longer key with the same beginning from matching.
            // When a key is repeated, the last line wins.
            if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
                auto packs = parse_pack_list(line.substr(key.size() + 1));
                if (!packs) return fail(packs.error());
                *list = std::move(*packs);
            }
        }
    }
    // The write compares the edited lists with these copies, not with the file's spelling, so a
    // list that merely has blanks between its entries does not count as changed.
    snapshot.resource_packs_read = snapshot.resource_packs;
    snapshot.incompatible_resource_packs_read = snapshot.incompatible_resource_packs;
    return snapshot;
}

std::string format_pack_list(const std::vector<std::string>& packs) {
    std::string out = "[";
    for (std::size_t i = 0; i < packs.size(); ++i) {
        if (i > 0) out += ',';
        out += nlohmann::json(packs[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return out + "]";
}

std::string_view detect_line_ending(std::string_view text) {
    // Only the first break decides: "a\r\nb\n" gives CR LF although its second line ends in LF
    // alone.
    const std::size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\n";
    if (text[at] == '\r') return text.substr(at).starts_with("\r\n") ? "\r\n" : "\r";
    return "\n";
}

void append_setting_line(std::string& text, std::string_view key, std::string_view separator, std::string_view value,
                         std::string_view ending) {
    // Either character counts as an ending, whatever `ending` is, so no blank line slips in. With
    // "a:1" as text and "\n" as ending, adding b and 2 gives "a:1\nb:2\n".
    if (!text.empty() && text.back() != '\r' && text.back() != '\n') text += ending;
    text.append(key).append(separator).append(value).append(ending);
}

GameResult<bool> write_options_resource_packs(const game::RootAnchor& anchor,
                                              const OptionsSnapshot& snapshot) {
    // One entry to write. `changed` lets an untouched list keep its old spelling, and `written`
    // tells a first line of the key from a repeated one and, after the loop, a replaced entry from
    // a missing one.
    struct Pending {
        std::string_view key;
        std::string value;
        bool changed;
        bool written = false;
    };
    // Ascending key order: incompatibleResourcePacks before resourcePacks.
    Pending pending[] = {
        {kIncompatible, format_pack_list(snapshot.incompatible_resource_packs),
         snapshot.incompatible_resource_packs != snapshot.incompatible_resource_packs_read},
        {kResourcePacks, format_pack_list(snapshot.resource_packs), snapshot.resource_packs != snapshot.resource_packs_read},
    };
    if (!pending[0].changed && !pending[1].changed) return false;
    const std::string_view contents = snapshot.contents ? std::string_view(*snapshot.contents) : std::string_view();
    const std::string_view ending = detect_line_ending(contents);
    std::string text;
    text.reserve(contents.size() + 256);
    std::string_view rest = contents;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t feed = rest.find('\n');
        // The piece keeps its own LF, so copying it unaltered preserves the line byte for byte.
        std::string_view piece = rest.substr(0, feed == std::string_view::npos ? rest.size() : feed + 1);
        rest.remove_prefix(piece.size());
        // The mark is copied out separately; left on the piece, it would hide a key on the first
        // line and the list would be added a second time at the end.
        if (first && piece.starts_with(kBom)) {
            text += kBom;
            piece.remove_prefix(kBom.size());
        }
        first = false;
        const std::string_view key = piece.substr(0, piece.find(':'));
        Pending* match = nullptr;
        for (Pending& entry : pending) {
            // A list that did not change never matches, so its line is copied like a foreign one.
            if (entry.changed && key == entry.key) match = &entry;
        }
        if (match == nullptr) {
            text += piece;
        } else if (!match->written) {
            // The replaced line keeps the ending it had, even in a file of mixed endings. A last
            // line without one stays so, and append_setting_line ends it if something follows.
            std::string_view own_ending = piece.ends_with("\r\n") ? "\r\n" : piece.ends_with('\n') ? "\n"
                                          : piece.ends_with('\r')  ? "\r" : "";
            text.append(match->key).append(":").append(match->value).append(own_ending);
            match->written = true;
        }  // a second line of a changed key is dropped
    }
    // Without a file `text` is still empty here, so this becomes the first line, ahead of the
    // lists.
    if (!snapshot.contents) append_setting_line(text, "version", ":", "3955", ending);
    for (const Pending& entry : pending) {
        // The key had no line in the file, so it goes to the end.
        if (entry.changed && !entry.written) append_setting_line(text, entry.key, ":", entry.value, ending);
    }
    // Settings saved by the game since the read would be overwritten without this check, because
    // `text` is built from the old bytes.
    if (auto same = ensure_unchanged(anchor, snapshot.path, snapshot.contents,
                                     "Настройки Minecraft изменились. Повторите действие.");
        !same) {
        return fail(same.error());
    }
    if (auto written = in_addon_terms(game::write_file_atomic(anchor, snapshot.path, text));
        !written) {
        return fail(written.error());
    }
    return true;
}

// Makes no ensure_unchanged check: after a write the file differs from the snapshot, and the guard
// would refuse the restore. Whatever the file holds by then is replaced.
GameResult<void> restore_options_file(const game::RootAnchor& anchor,
                                      const OptionsSnapshot& snapshot) {
    if (!snapshot.contents) return remove_existing_file_below(anchor, snapshot.path);
    return in_addon_terms(game::write_file_atomic(anchor, snapshot.path, *snapshot.contents));
}

// The ranges follow one another without gaps from 0 to the end of the text, so a writer can copy
// or leave out whole entries by range and lose no other byte. The text "a=1\", LF, "  2", LF,
// "b=3" gives "a=12" for bytes 0 to 9 and "b=3" for 9 to 12.
std::vector<PropertiesLine> parse_key_value_lines(std::string_view text) {
    std::vector<PropertiesLine> lines;
    std::size_t pos = 0;
    // One physical line from `pos`: its content (leading blanks skipped) and the position after its ending.
    const auto physical = [&](std::size_t from, std::string_view& content) {
        std::size_t start = from;
        while (start < text.size() && is_blank(text[start])) ++start;
        std::size_t end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        content = text.substr(start, end - start);
        // CR LF counts as one ending. compare stops at the end of the text, so a CR as the very
        // last byte is taken as a single character.
        if (end < text.size()) end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        return end;
    };
    while (pos < text.size()) {
        PropertiesLine line;
        line.begin = pos;
        std::string_view content;
        pos = physical(pos, content);
        // Decided before the continuation loop: a comment that ends in a backslash does not
        // swallow the next line.
        line.comment = !content.empty() && (content.front() == '#' || content.front() == '!');
        line.text = content;
        // A backslash at the very end of the text has no line to join and stays in place;
        // unescape_properties_text drops it later.
        while (!line.comment && pos < text.size()) {
            // An odd run of backslashes at the end continues the line, an even one is just escaped
            // backslashes. Of three, the last is removed and the next line joined; two end the
            // entry here.
            std::size_t slashes = 0;
            while (slashes < line.text.size() && line.text[line.text.size() - 1 - slashes] == '\\') ++slashes;
            if (slashes % 2 == 0) break;
            line.text.pop_back();
            pos = physical(pos, content);
            line.text += content;
        }
        line.end = pos;
        lines.push_back(std::move(line));
    }
    return lines;
}

PropertiesEntry split_properties_entry(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && !is_blank(line[at]) && line[at] != ':' && line[at] != '=') {
        // Steps over a backslash together with the character it escapes, so `a\=b=c` splits into
        // the key `a\=b` and the value `c`.
        at += line[at] == '\\' && at + 1 < line.size() ? 2 : 1;
    }
    PropertiesEntry entry{std::string(line.substr(0, at)), {}};
    while (at < line.size() && is_blank(line[at])) ++at;
    // Takes one separator at most: `k==v` has the value `=v`, and `k v` is split by the blank
    // alone.
    if (at < line.size() && (line[at] == '=' || line[at] == ':')) ++at;
    while (at < line.size() && is_blank(line[at])) ++at;
    entry.value = line.substr(at);
    return entry;
}

std::string unescape_properties_text(std::string_view text) {
    std::u16string units;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c != '\\') {
            units += static_cast<char16_t>(c);
            continue;
        }
        if (++i == text.size()) break;  // a single backslash at the end is dropped
        switch (text[i]) {
            case 't': units += u'\t'; break;
            case 'n': units += u'\n'; break;
            case 'f': units += u'\f'; break;
            case 'r': units += u'\r'; break;
            case 'u': {
                int value = 0;
                for (int digit = 1; digit <= 4; ++digit) {
                    // The bounds test treats an escape cut off by the end of the text like one
                    // with a wrong digit.
                    const int h = i + digit < text.size() ? hex_value(text[i + digit]) : -1;
                    if (h < 0) return {};
                    value = value * 16 + h;
                }
                units += static_cast<char16_t>(value);
                // `i` stands on the u; this moves it to the last digit and the loop's own step
                // goes past it.
                i += 4;
                break;
            }
            // Any other escaped character stands for itself, which undoes the backslashes that
            // escape_properties_value puts before blanks and separators.
            default: units += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // Each half gives ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            // Half a pair has no valid UTF-8 form, so the replacement character takes its place.
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string escape_properties_value(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    const auto escape_unit = [&](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    };
    // The loop has no step of its own; next_code_point moves `pos` forward.
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = next_code_point(name, pos);
        if (c >= 32 && c <= 126) {
            if (c == ' ' || c == '!' || c == '#' || c == ':' || c == '=' || c == '\\') out += '\\';
            out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
            // Splits what unescape_properties_text joins: for U+1F600 the rest is 0xF600, whose
            // upper bits 0x3D give d83d and lower bits 0x200 give de00.
            escape_unit(0xD800 + ((c - 0x10000) >> 10));
            escape_unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            escape_unit(c);
        }
    }
    return out;
}

GameResult<IrisSnapshot> read_iris_settings(const game::RootAnchor& anchor,
                                            const fs::path& game_directory) {
    IrisSnapshot snapshot;
    snapshot.path = game_directory / "config" / "iris.properties";
    auto bytes = read_bounded_settings_file(anchor, snapshot.path);
    if (!bytes) return fail(bytes.error());
    snapshot.contents = std::move(*bytes);
    std::optional<std::string> pack;
    // The text may be a temporary, but each PropertiesLine owns its own, so the loop does not
    // depend on it. Without a file there are no lines, and shaders count as on with no pack.
    for (const PropertiesLine& line : parse_key_value_lines(snapshot.contents.value_or(""))) {
        if (line.comment) continue;
        const PropertiesEntry entry = split_properties_entry(line.text);
        const std::string key = unescape_properties_text(entry.key);
        if (key == kEnableShaders) {
            snapshot.shaders_enabled = unescape_properties_text(entry.value) != "false";
        } else if (key == kShaderPack) {
            pack = unescape_properties_text(entry.value);
        }
    }
    // Tested after the loop, so a later empty shaderPack line overrides an earlier name.
    if (pack && !pack->empty() && *pack != "(internal)") snapshot.shader_pack = std::move(pack);
    return snapshot;
}

GameResult<void> write_iris_settings(const game::RootAnchor& anchor, const IrisSnapshot& snapshot,
                                     const std::optional<std::string>& shader_pack) {
    // Both the switch and the name must agree. Shaders on without a pack, as for a missing file,
    // still differ from a request to turn them off, so that case writes.
    if (snapshot.shaders_enabled == shader_pack.has_value() && snapshot.shader_pack == shader_pack) return {};
    const std::string_view contents = snapshot.contents ? std::string_view(*snapshot.contents) : std::string_view();
    const std::string_view ending = detect_line_ending(contents);
    std::string text;
    // The two entries go first. Placed after the old text, they could be joined to a last line
    // that ends in a backslash.
    append_setting_line(text, kEnableShaders, "=", shader_pack ? "true" : "false", ending);
    append_setting_line(text, kShaderPack, "=", shader_pack ? escape_properties_value(*shader_pack) : "", ending);
    for (const PropertiesLine& line : parse_key_value_lines(contents)) {
        if (!line.comment) {
            const std::string key = unescape_properties_text(split_properties_entry(line.text).key);
            // Drops each old line of the two keys, repeated ones included; the reader takes the
            // last one, so a leftover would override the new entry above.
            if (key == kEnableShaders || key == kShaderPack) continue;
        }
        text += contents.substr(line.begin, line.end - line.begin);
    }
    if (auto same = ensure_unchanged(anchor, snapshot.path, snapshot.contents,
                                     "Настройки Iris изменились. Повторите действие.");
        !same) {
        return fail(same.error());
    }
    if (!snapshot.path.has_parent_path()) return fail(invalid("У файла нет родительской папки."));
    // The config folder is made on the way from the root, never through a link.
    return in_addon_terms(game::write_file_atomic(anchor, snapshot.path, text));
}

}  // namespace veltra::appearance
