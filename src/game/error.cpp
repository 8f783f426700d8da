#include "game/error.h"

namespace veltra::game {

std::string_view kind_name(GameErrorKind kind) {
    switch (kind) {
        case GameErrorKind::Cancelled: return "Cancelled";
        case GameErrorKind::Network: return "Network";
        case GameErrorKind::Integrity: return "Integrity";
        case GameErrorKind::NoSpace: return "NoSpace";
        case GameErrorKind::Invalid: return "Invalid";
        case GameErrorKind::Io: return "Io";
        case GameErrorKind::Busy: return "Busy";
        case GameErrorKind::Java: return "Java";
        case GameErrorKind::VeltraSession: return "VeltraSession";
        case GameErrorKind::AuthService: return "AuthService";
        case GameErrorKind::ConnectionAuth: return "ConnectionAuth";
        case GameErrorKind::GameConfiguration: return "GameConfiguration";
        case GameErrorKind::Process: return "Process";
        // Only the undo of a pack tells a rename between file systems apart; to the log it
        // is the file failure it is to everyone else.
        case GameErrorKind::CrossDevice: return "Io";
    }
    return "Io";
}

}  // namespace veltra::game
