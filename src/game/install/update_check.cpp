/*
 * Decides whether the installed client needs an update by comparing profile data with fetched
 * metadata. The path overload opens the root, reads the profile, reduces it to
 * `ClientUpdateInputs` and hands over to the other overload. That one asks for the newest NeoForge
 * first, and fetches the Minecraft metadata when no higher build exists and a client is installed.
 * A failure at either step is returned as an error, not as "no update".
 */
#include "game/install/update_check.h"

#include <limits>

#include "game/install/install.h"
#include "game/download/metadata.h"
#include "game/install/neoforge.h"
#include "support/utf8.h"

namespace veltra::game {
namespace {

std::optional<std::uint32_t> parse_u32(std::string_view digits, bool allow_plus) {
    if (allow_plus && digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so the 64-bit value cannot wrap however long the text is:
        // "4294967296" stops here.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::uint32_t neoforge_build_number(std::string_view version) {
    constexpr std::string_view prefix = "21.1.";
    if (!version.starts_with(prefix)) return 0;
    // A suffix makes the whole number unreadable: "21.1.77-beta" leaves "77-beta", which gives 0
    // and ranks below every positive build.
    return parse_u32(version.substr(prefix.size()), true).value_or(0);
}

GameResult<std::string> newest_stable_neoforge(std::string_view metadata) {
    // The same choice the install makes.
    return newest_neoforge_version(metadata);
}

ClientUpdateInputs client_update_inputs(const GameProfile& profile) {
    ClientUpdateInputs inputs{profile.minecraft, profile.neoforge, std::nullopt};
    if (profile.installation) {
        inputs.installation = ClientUpdateInputs::Installation{
            profile.installation->neoforge, profile.installation->minecraft_metadata_sha1};
    }
    return inputs;
}

GameResult<std::optional<std::string>> check_client_updates(const ClientUpdateInputs& profile,
                                                            const DownloadClient& client,
                                                            const CancelSignal& cancel) {
    auto newest = pick_neoforge_version(client, cancel);  // the install's own choice
    if (!newest) return fail(newest.error());
    // A profile without a NeoForge version counts as build 0, so a newest build of 1 or more is
    // offered to it.
    const std::uint32_t current = profile.neoforge ? neoforge_build_number(*profile.neoforge) : 0;
    if (neoforge_build_number(*newest) > current) return std::optional<std::string>(*newest);
    if (!profile.installation) return std::optional<std::string>();

    auto minecraft = fetch_minecraft_version_json(client, profile.minecraft, cancel);
    if (!minecraft) return fail(minecraft.error());
    if (minecraft->ref.sha1 == profile.installation->minecraft_metadata_sha1) {
        return std::optional<std::string>();
    }
    // The Minecraft metadata changed while NeoForge did not move up, so the answer is the
    // installed NeoForge version again, not `newest`.
    return std::optional<std::string>(profile.installation->neoforge);
}

GameResult<std::optional<std::string>> check_client_updates(const std::filesystem::path& root,
                                                            const DownloadClient& client,
                                                            const CancelSignal& cancel) {
    auto anchor = open_root_anchor(root);
    if (!anchor) return fail(anchor.error());
    auto profile = read_game_profile(*anchor);
    if (!profile) return fail(profile.error());
    return check_client_updates(client_update_inputs(*profile), client, cancel);
}

}  // namespace veltra::game
