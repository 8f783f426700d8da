#pragma once
// The Java probe: a java is trusted only after it ran once with -XshowSettings:properties
// -version and reported Java 21 on 64-bit x86.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "game/error.h"
#include "game/java/java_runtime.h"
#include "support/cancel.h"

namespace veltra::game {

/// Runs `java` (an absolute path) as a Java child and accepts it only for Java 21 x64.
/// Blocks up to 10 s; a cancellation ends it at once. The child never outlives the call.
/// Returns the `Runtime` (java = the resolved path), `Cancelled`, or kind `Java` with
/// "Java «<path>»: <detail>".
[[nodiscard]] GameResult<Runtime> probe_java(const std::filesystem::path& java,
                                             const CancelSignal& cancel);

/// The property a JVM lists its feature version under ("21" for every Java 21 build).
inline constexpr std::string_view kJavaVersionProperty = "java.specification.version";

/// Reads a property listing: the version property must be exactly "21" and os.arch
/// "amd64" or "x86_64"; kind `Invalid` otherwise.
[[nodiscard]] GameResult<Runtime> parse_java_properties(const std::filesystem::path& java,
                                                        std::string_view listing);

/// The value of the first "key = value" line of the listing for `key`.
[[nodiscard]] std::optional<std::string> java_property(std::string_view listing,
                                                       std::string_view key);

namespace detail {
/// `probe_java` with another time limit (the product uses 10 s).
[[nodiscard]] GameResult<Runtime> probe_java_within(const std::filesystem::path& java,
                                                    const CancelSignal& cancel,
                                                    std::chrono::milliseconds limit);
}  // namespace detail

}  // namespace veltra::game
