#pragma once
// Small fixtures of the Java tests: executable scripts that stand in for java, and
// property listings in the form the JVM prints.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "game/java/java_probe.h"
#include "platform/fs_ops.h"
#include "platform/unique_fd.h"

namespace veltra::game::test {

/// The folder held open, for a Java tool's step log in it; not valid when it cannot be opened.
inline platform::UniqueFd held_folder(const std::filesystem::path& folder) {
    auto fd = platform::open_folder(folder);
    return fd ? std::move(*fd) : platform::UniqueFd();
}

/// Writes an executable /bin/sh script (only shell builtins and absolute paths inside).
inline std::filesystem::path write_script(const std::filesystem::path& path,
                                          const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
}

/// A JVM's property listing with the given values.
inline std::string property_listing(const std::string& feature_version, const std::string& arch,
                                    const std::string& version = "21.0.5") {
    return "Property settings:\n"
           "    java.home = /opt/java\n"
           "    " + std::string(kJavaVersionProperty) + " = " + feature_version + "\n"
           "    java.version = " + version + "\n"
           "    os.arch = " + arch + "\n"
           "    os.name = Linux\n"
           "\n"
           "openjdk version \"" + version + "\"\n";
}

/// A script that prints the listing to standard error (where the JVM prints it) and exits 0.
inline std::string java_script(const std::string& spec, const std::string& arch,
                               const std::string& version = "21.0.5") {
    return "printf '%s' '" + property_listing(spec, arch, version) + "' >&2\n";
}

}  // namespace veltra::game::test
