#pragma once
// The outside host names the launcher talks to, all answered by the local world.

#include <string>
#include <vector>

namespace veltra::devserver {

/// hosts.txt plus the hosts of Veltra's own base addresses (CMake cache variables),
/// fixed at configure time.
const std::vector<std::string>& builtin_hosts();

}  // namespace veltra::devserver
