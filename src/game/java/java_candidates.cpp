/*
 * Finds the Java runtimes installed on the system. The search places are read from the
 * environment, turned into an ordered list of possible launcher paths without checking that they
 * exist, then filtered and probed one by one. The result keeps the order of that list, so
 * JAVA_HOME comes before PATH and PATH before the JVM folders. Cancellation ends the search with
 * an error instead of a partial list.
 */
#include "game/java/java_candidates.h"

#include <cstdlib>

#include "game/errors.h"
#include "game/java/java_probe.h"

namespace veltra::game {
namespace {

constexpr std::size_t kMaxVendorEntries = 64;

// A variable that is set but empty still counts as a value: an empty JAVA_HOME yields the relative
// candidate "bin/java".
std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

JavaSearchPlaces system_java_search_places() {
    JavaSearchPlaces places;
    places.java_home = environment_value("JAVA_HOME");
    places.path = environment_value("PATH");
    // The distribution's JVMs (Debian's java-*-openjdk-*, vendor packages such as Temurin).
    places.vendor_folders = {"/usr/lib/jvm"};
    return places;
}

std::vector<std::filesystem::path> gather_java_candidates(const JavaSearchPlaces& places) {
    std::vector<std::filesystem::path> candidates;
    // JAVA_HOME first: the user's own statement of which Java to use.
    if (places.java_home) {
        candidates.push_back(std::filesystem::path(*places.java_home) / "bin" / "java");
    }
    // Then PATH, in its order; an empty entry gives a relative path the probe refuses.
    if (places.path) {
        std::string_view rest(*places.path);
        for (;;) {
            auto colon = rest.find(':');
            // On the last entry `colon` is npos and `substr` takes all that remains.
            // "/usr/bin::/opt/b" gives "/usr/bin/java", "java" and "/opt/b/java".
            candidates.push_back(std::filesystem::path(std::string(rest.substr(0, colon))) / "java");
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    // Then the installations under the JVM folders, in listing order, 64 at most each.
    for (const auto& folder : places.vendor_folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        // A missing or unreadable folder adds nothing and does not fail the search.
        if (ec) continue;
        std::size_t taken = 0;
        for (; it != std::filesystem::directory_iterator() && taken < kMaxVendorEntries;
             it.increment(ec)) {
            if (ec) break;
            candidates.push_back(it->path() / "bin" / "java");
            // Counts directory entries, whether or not they hold a Java.
            ++taken;
        }
    }
    return candidates;
}

GameResult<std::vector<Runtime>> list_java_candidates(const CancelSignal& cancel) {
    return list_java_candidates_in(system_java_search_places(), cancel);
}

GameResult<std::vector<Runtime>> list_java_candidates_in(const JavaSearchPlaces& places,
                                                         const CancelSignal& cancel) {
    std::vector<std::filesystem::path> seen;
    std::vector<Runtime> found;
    for (const auto& candidate : gather_java_candidates(places)) {
        if (cancel.is_cancelled()) return fail(cancelled_error());
        std::error_code ec;
        // Follows symbolic links, so a launcher that links to a regular file passes; a missing
        // path gives false.
        if (!std::filesystem::is_regular_file(candidate, ec)) continue;
        bool duplicate = false;
        for (const auto& s : seen) duplicate = duplicate || same_path_components(s, candidate);
        if (duplicate) continue;
        // Recorded before the probe, so a repeated path is not probed again even when its first
        // probe failed.
        seen.push_back(candidate);
        auto runtime = probe_java(candidate, cancel);
        if (runtime) {
            found.push_back(std::move(*runtime));
        } else if (runtime.error().kind == GameErrorKind::Cancelled) {
            return fail(runtime.error());
        }
    }
    return found;
}

}  // namespace veltra::game
