/*
 * Keeps a table from role names to functions, filled by the ChildRole constructors, and runs the
 * one that the environment names with the program's arguments.
 */
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "testing/child.h"

namespace veltra::test {
namespace {

std::map<std::string, ChildRole::Main, std::less<>>& roles() {
    // Built on first use, so roles defined at namespace scope in other source files can register
    // whatever the order of static initialisation.
    static std::map<std::string, ChildRole::Main, std::less<>> all;
    return all;
}

}  // namespace

ChildRole::ChildRole(const char* name, Main main) {
    if (!roles().emplace(name, main).second) {
        std::fprintf(stderr, "The child role %s is defined twice.\n", name);
        std::abort();
    }
}

long role_number(const std::string& text) {
    long number = 0;
    // The whole text must be a number: "12" gives 12, "12x" stops at the 'x' and gives 0.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

std::optional<int> run_child_role(int argc, char** argv) {
    const char* named = std::getenv(kChildRoleVariable);
    if (named == nullptr) return std::nullopt;
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    const std::string role = named;
    ::unsetenv(kChildRoleVariable);
    const auto found = roles().find(role);
    if (found == roles().end()) {
        std::fprintf(stderr, "This test program has no child role %s.\n", role.c_str());
        return 127;
    }
    return found->second(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace veltra::test
