// A child process for the modpack road's crash tests. Modes:
//   road <root> <port> <ca-file> <now> <k> [cross-device]
//                                           the distribution check (forced, install asked)
//                                           against the world at <port>, clock fixed at <now>;
//                                           with cross-device every move of a file fails as
//                                           between two file systems, changing nothing
//   import <root> <manifest> <k>            stage the manifest unless a transaction is staged,
//                                           then run the pack sync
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

#include "devserver/services/modpack.h"
#include "game/errors.h"
#include "game/files/layout.h"
#include "game/install/pack_sync.h"
#include "game/pack/pack_records.h"
#include "game/pack/pack_transaction.h"
#include "testing/world.h"

namespace {
using namespace veltra;

class EndingChanges final : public game::PackFileChanges {
public:
    explicit EndingChanges(long end_after, bool cross_device = false)
        : end_after_(end_after), cross_device_(cross_device) {}
    game::GameResult<void> make(const game::RootAnchor& root, const game::PackFileChange& change, const CancelSignal& cancel) override {
        if (cross_device_ && std::holds_alternative<game::MovePackFile>(change)) return fail(game::os_error(EXDEV));
        auto result = PackFileChanges::make(root, change, cancel);
        if (++made_ == end_after_) _exit(42);
        return result;
    }
    [[nodiscard]] long made() const { return made_; }

private:
    long end_after_;
    bool cross_device_;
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
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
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
    if (mode == "import" && argc == 5) {
        EndingChanges changes(std::atol(argv[4]));
        const std::filesystem::path root = argv[2];
        auto files = game::build_download_client(root);
        if (!files) return 2;
        if (!game::pack_record_exists(game::pending_pack_path(root))) {
            if (auto begun = game::begin_pack_install(root, argv[3], changes); !begun) return finish(begun, changes);
        }
        return finish(game::sync_pack_files(print_progress, *files, CancelSignal(), changes), changes);
    }
    std::fprintf(stderr, "usage: see the comment at the top of pack_road_program.cpp\n");
    return 2;
}
