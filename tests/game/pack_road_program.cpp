// A child process for the modpack road's crash tests. Modes:
//   road <root> <port> <ca-file> <now> <k> [cross-device]
//                                           the distribution check (forced, install asked)
//                                           against the world at <port>, clock fixed at <now>;
//                                           with cross-device every move of a file fails as
//                                           between two file systems, changing nothing
//   import <root> <manifest> <k> [announce] stage the manifest unless a transaction is staged,
//                                           then run the pack sync; with announce each file
//                                           change is first printed as "change\t<kind>\t<path>"
//                                           and made once a byte arrives on standard input ("r":
//                                           the process is ended by the system as the change
//                                           renames anything, its temporary file left behind),
//                                           and the process ends only once standard input closes
//   hold <root>                             take the game-folder lock, print "held", wait for
//                                           standard input to close
// With <k> > 0 the process ends with _exit(42) right after its k-th file change. Every
// progress report is printed as "<status>\t<detail>" on its own line. On success it prints
// "changes <n>" and exits 0; a failure prints "error <kind> <message>" and exits 1.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "devserver/services/modpack.h"
#include "game/errors.h"
#include "game/files/layout.h"
#include "game/install/pack_sync.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "testing/seccomp.h"
#include "testing/world.h"

namespace {
using namespace veltra;

// Reads standard input until it closes.
void wait_for_the_end_of_input() {
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

// From now on the system ends this process at its first rename or hard link, before it is
// made: a copy or a record then ends with its temporary file filled and not yet in place.
void end_at_the_next_rename() {
    const bool installed = test::install_seccomp_filter({
#ifdef SYS_rename
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 4, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 4, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    });
    if (!installed) {
        std::printf("error seccomp %d\n", errno);
        std::fflush(stdout);
        _exit(4);
    }
}

// The change's kind and the path it writes or removes.
std::pair<const char*, std::string> announced(const game::PackFileChange& change) {
    if (const auto* write = std::get_if<game::WritePackRecord>(&change)) return {"write", write->path.string()};
    if (const auto* copy = std::get_if<game::CopyPackFile>(&change)) return {"copy", copy->to.string()};
    if (const auto* move = std::get_if<game::MovePackFile>(&change)) return {"move", move->to.string()};
    return {"remove", std::get<game::RemovePackFile>(change).path.string()};
}

class EndingChanges final : public game::PackFileChanges {
public:
    explicit EndingChanges(long end_after, bool cross_device = false, bool announce = false)
        : end_after_(end_after), cross_device_(cross_device), announce_(announce) {}
    game::GameResult<void> make(const game::RootAnchor& root, const game::PackFileChange& change, const CancelSignal& cancel) override {
        if (announce_) {
            // The test may end this process at any moment once it has let the change go on.
            const auto [kind, path] = announced(change);
            std::printf("change\t%s\t%s\n", kind, path.c_str());
            std::fflush(stdout);
            char go;
            if (read(STDIN_FILENO, &go, 1) != 1) _exit(3);
            if (go == 'r') end_at_the_next_rename();
        }
        if (cross_device_ && std::holds_alternative<game::MovePackFile>(change)) return fail(game::os_error(EXDEV));
        auto result = PackFileChanges::make(root, change, cancel);
        if (++made_ == end_after_) _exit(42);
        return result;
    }
    [[nodiscard]] long made() const { return made_; }

private:
    long end_after_;
    bool cross_device_;
    bool announce_;
    long made_ = 0;
};

void print_progress(const game::ProgressUpdate& update) {
    std::printf("%s\t%s\n", update.status.c_str(), update.detail.c_str());
    std::fflush(stdout);
}

int finish(const game::GameResult<void>& result, const EndingChanges& changes) {
    if (!result) {
        std::printf("error %d %s\n", static_cast<int>(result.error().kind), result.error().message.c_str());
        return 1;
    }
    std::printf("changes %ld\n", changes.made());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold" && argc == 3) {
        auto lock = game::lock_game_files(argv[2]);
        if (!lock) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        wait_for_the_end_of_input();
        return 0;
    }
    if (mode == "road" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "cross-device"))) {
        EndingChanges changes(std::atol(argv[6]), argc == 8);
        const auto hook = test::make_curl_hook({devserver::content_server_host()},
                                               static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4]);
        auto files = game::build_download_client(argv[2], hook);
        auto source = game::default_pack_source();
        if (!files || !source) return 2;
        game::PackRoad road;
        const std::uint64_t now = std::strtoull(argv[5], nullptr, 10);
        road.now = [now] { return now; };
        road.changes = &changes;
        auto text = game::check_pack_distribution(print_progress, *files, *source, CancelSignal(), true,
                                                   true, hook, road);
        return finish(text ? game::GameResult<void>() : game::GameResult<void>(veltra::fail(text.error())), changes);
    }
    if (mode == "import" && (argc == 5 || (argc == 6 && std::string(argv[5]) == "announce"))) {
        const bool announce = argc == 6;
        EndingChanges changes(std::atol(argv[4]), false, announce);
        const std::filesystem::path root = argv[2];
        auto files = game::build_download_client(root);
        if (!files) return 2;
        game::GameResult<void> result;
        if (!game::pack_transaction_staged(root)) {
            result = game::begin_pack_install(root, argv[3], changes);
        }
        if (result) result = game::sync_pack_files(print_progress, *files, CancelSignal(), changes);
        const int code = finish(result, changes);
        if (announce) {
            std::fflush(stdout);
            wait_for_the_end_of_input();
        }
        return code;
    }
    std::fprintf(stderr, "usage: see the comment at the top of pack_road_program.cpp\n");
    return 2;
}
