/*
 * Builds a ZIP archive in memory with libzip and returns its bytes as a string. Entries are only
 * registered at first; closing the archive compresses them into a shared buffer source, which is
 * then read back. Failures release the libzip handles in use and throw.
 */
#include "devserver/zip_builder.h"

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace veltra::devserver {

namespace {
constexpr time_t kEntryTime = 1'704'067'200;  // 2024-01-01 00:00 UTC
}  // namespace

std::string build_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip: cannot create a buffer");
    // The archive takes over one reference and drops it on close or discard; this extra one keeps
    // the buffer readable afterwards.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error(std::string("zip: ") + zip_error_strerror(&error));
    }
    for (const auto& [name, bytes] : entries) {
        // The source points into `entries` without copying, so the bytes must stay alive until
        // `zip_close` reads them.
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // With the overwrite flag, a repeated name replaces the earlier entry's data instead of
        // failing.
        const zip_int64_t index =
            source ? zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        // A fixed time stamp: the same entries always give the same bytes, so an archive built
        // twice has one digest.
        if (index < 0 || zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kEntryTime, 0) < 0) {
            if (source && index < 0) zip_source_free(source);  // once added, the archive owns it
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip: cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        // A failed close leaves the archive open, so it still has to be discarded.
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip: cannot finish the archive");
    }
    std::string out;
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const auto size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        // A short read empties `out`, so the check below reports it like a failed open.
        if (size > 0 && zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size)) != size) out.clear();
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (out.empty()) throw std::runtime_error("zip: cannot read the archive back");
    return out;
}

}  // namespace veltra::devserver
