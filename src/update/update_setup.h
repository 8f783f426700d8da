#pragma once

#include <string>

#include "support/result.h"

namespace veltra::update {

/// Runs the updater mode the command line names, if any. True when one ran: the process then
/// ends with success and shows no window.
/// TODO: the self-update replaces these stand-ins (updater modes, acknowledgement, checks).
inline Result<bool, std::string> run_updater_mode(int /*argc*/, char** /*argv*/) { return false; }

/// Confirms a freshly installed version on its first start.
inline Result<void, std::string> acknowledge_update() { return {}; }

/// Where updates come from; the launcher checks for updates only when this succeeds.
struct UpdateSource {};
inline Result<UpdateSource, std::string> update_source() {
    return fail(std::string("self-update is not available in this build"));
}

}  // namespace veltra::update
