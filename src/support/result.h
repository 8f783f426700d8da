#pragma once
// The one result type of the launcher: a value or an error value. No exception crosses a
// module boundary; library exceptions are caught at the call and turned into an error.

#include <tl/expected.hpp>

namespace veltra {

template <class T, class E>
using Result = tl::expected<T, E>;

using tl::unexpected;

/// Shorthand for returning an error: `return fail(GameError{...});`.
template <class E>
[[nodiscard]] auto fail(E&& error) {
    return tl::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace veltra
