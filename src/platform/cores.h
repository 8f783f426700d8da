#pragma once
// How much parallel work this process may do.

namespace veltra::platform {

/// The number of cores this process may run on (its affinity mask, as `taskset` or a
/// container sets it), at least 1. The machine's count where the mask cannot be read.
[[nodiscard]] unsigned usable_cores();

}  // namespace veltra::platform
