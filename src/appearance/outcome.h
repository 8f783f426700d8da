#pragma once
// The answer of an add-ons action: a failure whose text the page shows, a done text for the
// page's status line, or a same-name file with other contents that needs the player's consent.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "addon_archive/addon_kind.h"
#include "game/error.h"

namespace veltra::appearance {

struct Done {
    std::string text;
};

/// The install met an installed file of the same name with other contents; nothing changed.
struct ReplaceRequired {
    std::filesystem::path path;  ///< the file to install, kept for the second try
    std::string existing_name;   ///< the installed file's name on disk, for the question
    std::optional<std::string> catalog_id;
    addon_archive::AddonKind kind = addon_archive::AddonKind::Resource;
};

/// `GameError` is the failed answer.
using ActionOutcome = std::variant<game::GameError, Done, ReplaceRequired>;

/// The failure of a `GameResult` as an outcome, or `Done` with `text`.
template <class T>
[[nodiscard]] ActionOutcome done_or_failed(const game::GameResult<T>& result, std::string text) {
    if (!result) return result.error();
    return Done{std::move(text)};
}

}  // namespace veltra::appearance
