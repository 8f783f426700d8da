#include "game/files/profile_java.h"

#include "game/errors.h"
#include "game/files/json_file.h"
#include "support/utf8.h"

namespace veltra::game {
using nlohmann::json;

GameResult<void> store_java_choice(const RootAnchor& root, const std::optional<std::filesystem::path>& java,
                                   JavaPreferredEdit preferred) {
    if (auto checked = read_game_profile(root); !checked) return fail(checked.error());
    json value = nullptr;
    if (java) {
        const std::string text = java->string();
        if (!is_valid_utf8(text)) return fail(invalid_metadata_error("path contains invalid UTF-8 characters"));
        value = text;
    }
    const auto path = profile_file_path(root.path());
    json document;
    auto entry = root.status(path);
    if (!entry) return fail(entry.error());
    if (!*entry) {
        auto fresh = profile_to_json(default_game_profile());
        if (!fresh) return fail(fresh.error());
        document = json::parse(fresh->dump());
        document.erase("java_preferred");
    } else {
        auto stored = read_json_file<json>(root, path);
        if (!stored) return fail(stored.error());
        document = std::move(*stored);
    }
    document["java_override"] = value;
    if (preferred == JavaPreferredEdit::Set) document["java_preferred"] = value;
    if (preferred == JavaPreferredEdit::Remove) document.erase("java_preferred");
    return write_json_file(root, path, document);
}

}  // namespace veltra::game
