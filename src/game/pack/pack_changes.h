#pragma once
// The one door through which the modpack road changes files: writing and deleting its
// records (distribution states, pending-pack.json, pack.json, auto-manifest.json), copying
// files into the pack cache, into the game directory and into the backup folder, moving a
// file of an undone transaction aside, and deleting obsolete pack files and left-over
// temporary files. Each change is whole or absent on disk (temporary file and
// rename, or one unlink), so the road can stop between any two of them and resume.

#include <filesystem>
#include <string>
#include <variant>

#include "game/error.h"
#include "game/errors.h"
#include "game/files/root_anchor.h"
#include "support/cancel.h"
#include "support/json_record.h"

namespace veltra::game {

// Every path of a change lies below the game root the change is made in, and is reached from
// its descriptor one name at a time, never through a link (see `RootAnchor`); only the source
// of a copy may lie outside, in the folder of an imported manifest.

/// Replaces (or creates) a record file with finished JSON text.
struct WritePackRecord {
    std::filesystem::path path;
    std::string text;
};
/// Copies a file through a temporary file; with `replace` false an existing target fails.
struct CopyPackFile {
    std::filesystem::path from;
    std::filesystem::path to;
    bool replace = true;
};
/// Deletes one file; a missing one is no failure.
struct RemovePackFile {
    std::filesystem::path path;
};
/// Renames a file in one step, never replacing the target; its folders are created first.
struct MovePackFile {
    std::filesystem::path from;
    std::filesystem::path to;
};

using PackFileChange = std::variant<WritePackRecord, CopyPackFile, RemovePackFile, MovePackFile>;

class PackFileChanges {
public:
    virtual ~PackFileChanges() = default;

    /// Makes one change below `root`. Failures are "Ошибка файлов: …" (a copy also stops as
    /// Cancelled), and a link met on the way is the link refusal.
    [[nodiscard]] virtual GameResult<void> make(const RootAnchor& root, const PackFileChange& change,
                                                const CancelSignal& cancel);

    /// A record in the indented layout; a writer fault is "Некорректные метаданные: …" and
    /// nothing is written.
    template <class T>
    [[nodiscard]] GameResult<void> write_record(const RootAnchor& root, const std::filesystem::path& path,
                                                const T& value) {
        auto text = record_to_json_text(value);
        if (!text) return fail(invalid_metadata_error(text.error()));
        return make(root, WritePackRecord{path, std::move(*text)}, CancelSignal());
    }
    [[nodiscard]] GameResult<void> copy(const RootAnchor& root, const std::filesystem::path& from,
                                        const std::filesystem::path& to, bool replace, const CancelSignal& cancel) {
        return make(root, CopyPackFile{from, to, replace}, cancel);
    }
    [[nodiscard]] GameResult<void> remove(const RootAnchor& root, const std::filesystem::path& path) {
        return make(root, RemovePackFile{path}, CancelSignal());
    }
    [[nodiscard]] GameResult<void> move(const RootAnchor& root, const std::filesystem::path& from,
                                        const std::filesystem::path& to) {
        return make(root, MovePackFile{from, to}, CancelSignal());
    }
};

/// The changes as they are made on disk.
[[nodiscard]] PackFileChanges& disk_pack_file_changes();

}  // namespace veltra::game
