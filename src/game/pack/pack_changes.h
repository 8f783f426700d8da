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
#include "support/cancel.h"
#include "support/json_record.h"

namespace veltra::game {

/// Replaces (or creates) a record file with finished JSON text.
struct WritePackRecord {
    std::filesystem::path path;
    std::string text;
};
/// Copies a file through a temporary file; with `replace` false an existing target fails.
/// With `beneath`, both ends lie below it and are reached from it never through a link, the
/// target's missing folders made on the way, and the target is never replaced
/// (`copy_file_beneath`).
struct CopyPackFile {
    std::filesystem::path from;
    std::filesystem::path to;
    bool replace = true;
    std::filesystem::path beneath = {};
};
/// Deletes one file; a missing one is no failure. With `folder`, the descriptor of the open
/// folder the file was found in, the entry of `path`'s name is deleted in that folder, never
/// through `path` again.
struct RemovePackFile {
    std::filesystem::path path;
    int folder = -1;
};
/// Renames a file in one step, never replacing the target; its folders are created first.
/// With `beneath`, as for a copy (`move_file_beneath`).
struct MovePackFile {
    std::filesystem::path from;
    std::filesystem::path to;
    std::filesystem::path beneath = {};
};

using PackFileChange = std::variant<WritePackRecord, CopyPackFile, RemovePackFile, MovePackFile>;

class PackFileChanges {
public:
    virtual ~PackFileChanges() = default;

    /// Makes one change. Failures are "Ошибка файлов: …" (a copy also stops as Cancelled).
    [[nodiscard]] virtual GameResult<void> make(const PackFileChange& change, const CancelSignal& cancel);

    /// A record in the indented layout; a writer fault is "Некорректные метаданные: …" and
    /// nothing is written.
    template <class T>
    [[nodiscard]] GameResult<void> write_record(const std::filesystem::path& path, const T& value) {
        auto text = record_to_json_text(value);
        if (!text) return fail(invalid_metadata_error(text.error()));
        return make(WritePackRecord{path, std::move(*text)}, CancelSignal());
    }
    [[nodiscard]] GameResult<void> copy(const std::filesystem::path& from,
                                        const std::filesystem::path& to, bool replace,
                                        const CancelSignal& cancel,
                                        const std::filesystem::path& beneath = {}) {
        return make(CopyPackFile{from, to, replace, beneath}, cancel);
    }
    [[nodiscard]] GameResult<void> remove(const std::filesystem::path& path) {
        return make(RemovePackFile{path}, CancelSignal());
    }
    [[nodiscard]] GameResult<void> move(const std::filesystem::path& from,
                                        const std::filesystem::path& to,
                                        const std::filesystem::path& beneath = {}) {
        return make(MovePackFile{from, to, beneath}, CancelSignal());
    }
};

/// The changes as they are made on disk.
[[nodiscard]] PackFileChanges& disk_pack_file_changes();

}  // namespace veltra::game
