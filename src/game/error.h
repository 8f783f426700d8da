#pragma once
// The error of every game step: a kind that decides what happens next, and the Russian
// message the window shows unchanged.

#include <string>
#include <string_view>

#include "support/result.h"

namespace veltra::game {

enum class GameErrorKind {
    Cancelled,
    Network,
    Integrity,
    NoSpace,
    Invalid,
    Io,
    Busy,
    Java,
    VeltraSession,
    AuthService,
    ConnectionAuth,
    GameConfiguration,
    Process,
    /// A rename between two file systems, which the caller may redo as a copy; otherwise an
    /// `Io` failure like any other.
    CrossDevice,
};

/// The kind as everyone but the pack's undo sees it: `CrossDevice` is `Io`.
[[nodiscard]] constexpr GameErrorKind reported_kind(GameErrorKind kind) {
    return kind == GameErrorKind::CrossDevice ? GameErrorKind::Io : kind;
}

/// The kind's name as the diagnostics log records it ("Cancelled", "Network", ...).
[[nodiscard]] std::string_view kind_name(GameErrorKind kind);

struct GameError {
    GameErrorKind kind = GameErrorKind::Io;
    std::string message;

    friend bool operator==(const GameError&, const GameError&) = default;
};

template <class T>
using GameResult = Result<T, GameError>;

/// Builds an error value of the given kind.
[[nodiscard]] inline GameError game_error(GameErrorKind kind, std::string message) {
    return GameError{kind, std::move(message)};
}

}  // namespace veltra::game
