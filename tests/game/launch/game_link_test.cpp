// The game link with a real client over the real socket: framing, limits, the process and
// rate checks, the prove checks, and the rejection every failure gets.

#include "game/launch/game_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "game/launch/game_auth.h"
#include "game/launch/game_link_requests.h"
#include "platform/unique_fd.h"
#include "scripted_account.h"
#include "testing/child.h"
#include "testing/isolation.h"
#include "testing/poll.h"
#include "testing/temp_dir.h"

namespace veltra::game {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using nlohmann::json;

// Runs a real GameAuthPipe and talks to it as a client over its Unix socket. A request and its
// reply each travel as a four-byte big-endian length and a JSON body, and the client then sends
// one acknowledgement byte. The tests replace the handler, the limits or the socket folders, and
// set the client's process id before expecting service. Failures are recognised by comparing the
// received bytes with this constant. Its prefix 0x42 announces 66 bytes, so it has to change with
// the length of the rejection text.
const std::string kRejection = std::string("\0\0\0\x42", 4) + std::string(kGameLinkRejection);
const std::string k43(43, 'A');
// Built from dash and underscore alone, so the accepted prove requests also show that keys may
// contain both characters.
const std::string k59 = std::string(58, '-') + "_";

sockaddr_un unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL. The path has to fit in sun_path together with it.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

UniqueFd connect_to(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unix_address(path);
    // A failed connection gives an empty descriptor, which callers test for; StrangersTimeAndRate
    // uses it to see that the link is gone.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return UniqueFd();
    return fd;
}

std::string frame(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    // The highest byte goes first, and each cast keeps the low eight bits. A body of 8193 bytes
    // (0x2001) gets the prefix 00 00 20 01.
    std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)};
    return out + std::string(body);
}

// A request the link refuses before reading it may meet a closed socket: that is no failure.
void send_all(int fd, std::string_view bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Everything the launcher sends until it closes (or 5 s pass).
std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // The five seconds apply to each wait and start again after every piece received. The
        // marker keeps a link that stays open from looking like one that closed in silence.
        if (::poll(&ready, 1, 5000) <= 0) return out + "<timeout>";
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        // An orderly close and a receive error both end the reading, and what came before is still
        // returned.
        if (got <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// One exchange: request frame, read the reply frame, acknowledge with `ack`, and everything
// after it. Gives the reply body, or "rejected" for the rejection frame.
std::string round_trip(const std::string& path, std::string_view raw_request, char ack = 1) {
    UniqueFd fd = connect_to(path);
    if (!fd) return "<no connection>";
    send_all(fd.get(), raw_request);
    unsigned char header[4];
    std::size_t got = 0;
    // A stream socket may deliver the header in pieces, so reading goes on until four bytes are
    // there; the body below is read the same way.
    while (got < 4) {
        const ssize_t n = ::recv(fd.get(), header + got, 4 - got, 0);
        if (n <= 0) return "<closed>";
        got += static_cast<std::size_t>(n);
    }
    // The bytes are unsigned, so values above 127 do not turn negative. A header of 00 00 40 00
    // gives 0x40 << 8 = 16384.
    const std::uint32_t length = (header[0] << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    std::string body(length, '\0');
    for (got = 0; got < length;) {
        const ssize_t n = ::recv(fd.get(), body.data() + got, length - got, 0);
        if (n <= 0) return "<cut>";
        got += static_cast<std::size_t>(n);
    }
    // Header and body are compared together, and a rejection returns here without being
    // acknowledged.
    if (std::string(reinterpret_cast<char*>(header), 4) + body == kRejection) return "rejected";
    ::send(fd.get(), &ack, 1, MSG_NOSIGNAL);
    // After a good acknowledgement the link closes without another byte, so the result is the body
    // alone. Anything more is appended after a plus sign, as when the acknowledgement is 0.
    const std::string rest = read_to_end(fd.get());
    return rest.empty() ? body : body + "+" + (rest == kRejection ? "rejected" : rest);
}

// Valid as it stands when the host and port are among the fixture's addresses. Tests spoil one
// field at a time, so a refusal has a single cause.
json prove_request(std::string host, std::uint16_t port = 25565) {
    return json{{"operation", "prove"}, {"server_id", "veltramine"}, {"remote_host", std::move(host)},
                {"remote_port", port}, {"connection_id", k43}, {"challenge_id", k43}, {"nonce", k43},
                {"server_public_key", k59}, {"client_public_key", k59}};
}

// Holds the runtime folder and the server addresses that the links are created with. start() uses
// the default socket places and checks that the socket is in runtime_, while start_in() takes the
// places from the test. The link belongs to the test body, so it ends before these members do.
class GameLink : public ::testing::Test {
protected:
    void SetUp() override {
        // fe80::1 is listed without a zone, yet RequestTable has fe80::1%12 accepted, so a zone in
        // the request does not prevent a match.
        addresses_ = {*game_server_address("127.0.0.1", 25565), *game_server_address("fe80::1", 25565),
                      *game_server_address("::1", 25565)};
    }

    std::unique_ptr<GameAuthPipe> start(GameLinkLimits limits = {}, GameLinkHandler handler = {}) {
        // An empty handler gets this default, which answers launch_identity one way and any other
        // operation another way. It refuses nothing, so a rejection in a test that uses it comes
        // from the link itself.
        if (!handler) {
            handler = [](const Challenge& challenge, const CancelSignal&) -> GameResult<json> {
                if (challenge.operation == "launch_identity")
                    return json{{"status", "veltra_identity"}, {"z", 1}, {"a", 2}};
                return json{{"identity", {{"nickname", "Steve"}}}};
            };
        }
        auto pipe = GameAuthPipe::create("veltramine", addresses_, std::move(handler), limits);
        EXPECT_TRUE(pipe.has_value());
        EXPECT_TRUE(runtime_.holds_link_socket((*pipe)->name())) << (*pipe)->name();
        return std::move(*pipe);
    }

    std::unique_ptr<GameAuthPipe> start_in(const SocketPlaces& places) {
        auto pipe = GameAuthPipe::create(
            "veltramine", addresses_,
            [](const Challenge&, const CancelSignal&) -> GameResult<json> {
                return json{{"status", "veltra_identity"}, {"z", 1}, {"a", 2}};
            },
            {}, places);
        EXPECT_TRUE(pipe.has_value()) << pipe.error().message;
        return std::move(*pipe);
    }

    veltra::test::RuntimeFolder runtime_;
    std::vector<GameServerAddress> addresses_;
};

TEST_F(GameLink, RequestTable) {
    GameLinkLimits limits;
    // The twenty cases below share one link and may fall into one rate window; at 100 the rate
    // check decides none of them.
    limits.rate_limit = 100;
    auto pipe = start(limits);
    // The link serves only the process with this id. The test is its own client, so it names
    // itself.
    pipe->set_client_pid(::getpid());
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a socket would fail the next check.
    ASSERT_EQ(::lstat(pipe->name().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    ASSERT_EQ(::lstat(std::filesystem::path(pipe->name()).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Keys come out sorted, whatever order the handler listed them in.
    const std::string identity_reply = R"({"a":2,"status":"veltra_identity","z":1})";
    const std::string prove_reply = R"({"identity":{"nickname":"Steve"}})";
    json with_fe80 = prove_request("fe80::1%12");
    json bad_nonce = prove_request("127.0.0.1");
    // 42 letters and a plus make the right length of 43, so only the character is wrong. The next
    // nonce has good characters and is one too long.
    bad_nonce["nonce"] = std::string(42, 'A') + "+";
    json long_nonce = prove_request("127.0.0.1");
    long_nonce["nonce"] = std::string(44, 'A');
    json other_server = prove_request("127.0.0.1");
    other_server["server_id"] = "other";
    const std::string identity = R"({"operation":"launch_identity"})";
    // Spaces after the JSON are allowed, so padding changes nothing but the length: 31 bytes of
    // request and 8161 spaces make 8192, the largest accepted body. One more space gives the
    // refused 8193.
    const std::string padded = identity + std::string(8192 - identity.size(), ' ');
    struct Case {
        const char* name;
        std::string request;
        std::string expected;
    };
    // The array form gives the members by position, and missing ones at the end are allowed.
    // Challenge has nine members, so ten values are one too many. Port 70000 is beyond the 16-bit
    // maximum of 65535, and the operation name in capitals shows that its case matters.
    const Case cases[] = {
        {"identity", frame(R"({"operation":"launch_identity"})"), identity_reply},
        {"array form", frame(R"(["launch_identity"])"), identity_reply},
        {"8192 bytes", frame(padded), identity_reply},
        {"prove", frame(prove_request("127.0.0.1").dump()), prove_reply},
        {"prove with zone", frame(with_fe80.dump()), prove_reply},
        {"unknown member", frame(R"({"operation":"launch_identity","x":1})"), "rejected"},
        {"port over range", frame(R"({"operation":"launch_identity","remote_port":70000})"), "rejected"},
        {"null text", frame(R"({"operation":"launch_identity","nonce":null})"), "rejected"},
        {"repeated member", frame(R"({"operation":"launch_identity","operation":"launch_identity"})"), "rejected"},
        {"trailing bytes", frame(R"({"operation":"launch_identity"} x)"), "rejected"},
        {"ten values", frame(R"(["launch_identity","","","","","","","",0,0])"), "rejected"},
        {"unknown operation", frame(R"({"operation":"LAUNCH_IDENTITY"})"), "rejected"},
        {"length 0", std::string(4, '\0'), "rejected"},
        {"length 8193", frame(padded + " "), "rejected"},
        {"bracketed host", frame(prove_request("[::1]").dump()), "rejected"},
        {"mapped IPv4", frame(prove_request("::ffff:127.0.0.1").dump()), "rejected"},
        {"other port", frame(prove_request("127.0.0.1", 25566).dump()), "rejected"},
        {"other server", frame(other_server.dump()), "rejected"},
        {"nonce with plus", frame(bad_nonce.dump()), "rejected"},
        {"nonce of 44", frame(long_nonce.dump()), "rejected"},
    };
    for (const auto& c : cases) EXPECT_EQ(round_trip(pipe->name(), c.request), c.expected) << c.name;
}

TEST_F(GameLink, AcknowledgementReplySizeAndEarlyClose) {
    // The handler captures this by reference, so the test can change the reply size between
    // requests while the same link keeps running.
    std::size_t reply_size = 16384;
    auto pipe = start({}, [&](const Challenge&, const CancelSignal&) -> GameResult<json> {
        // Written as JSON, the string gains two quotes: 16382 letters become a reply of exactly
        // 16384 bytes.
        return json(std::string(reply_size - 2, 'x'));
    });
    pipe->set_client_pid(::getpid());
    const std::string request = frame(R"({"operation":"launch_identity"})");
    EXPECT_EQ(round_trip(pipe->name(), request).size(), 16384u);
    // The reply has already gone out when the wrong acknowledgement arrives, so the client gets
    // the whole body and then the rejection.
    EXPECT_EQ(round_trip(pipe->name(), request, 0), "\"" + std::string(16382, 'x') + "\"+rejected");
    // One byte over the largest reply: the client receives the rejection in its place, and no part
    // of the reply.
    reply_size = 16385;
    EXPECT_EQ(round_trip(pipe->name(), request), "rejected");

    // A client that closes half-way leaves the link serving.
    {
        UniqueFd fd = connect_to(pipe->name());
        // The header promises 0x64 = 100 bytes, but six follow before the descriptor closes at the
        // end of the block.
        send_all(fd.get(), std::string("\0\0\0\x64", 4) + "{\"oper");
    }
    reply_size = 10;
    EXPECT_EQ(round_trip(pipe->name(), request), "\"xxxxxxxx\"");
}

TEST_F(GameLink, StopDuringARequestEndsTheLinkAfterIt) {
    std::promise<void> entered;
    std::once_flag first_call;
    std::promise<void> release;
    auto released = release.get_future().share();
    auto pipe = start({}, [&](const Challenge&, const CancelSignal&) -> GameResult<json> {
        // A promise can be set only once, and a second set_value would throw. The guard keeps a
        // wrongly served second client from hiding the real failure behind that exception.
        std::call_once(first_call, [&] { entered.set_value(); });
        released.wait();
        return json{{"served", true}};
    });
    pipe->set_client_pid(::getpid());
    const std::string request = frame(R"({"operation":"launch_identity"})");
    // The exchange blocks until the handler is released, so it needs its own thread.
    auto first = std::async(std::launch::async, [&] { return round_trip(pipe->name(), request); });
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << "the request never reached the handler";
    // A second client waits while the first is served; then the stop comes.
    UniqueFd waiting = connect_to(pipe->name());
    ASSERT_TRUE(waiting);
    send_all(waiting.get(), request);
    // The handler is still blocked here and is released on the next line, so stop() has to return
    // without waiting for the request in progress. Otherwise the test would hang.
    pipe->stop();
    release.set_value();
    EXPECT_EQ(first.get(), R"({"served":true})");
    // The server ended after the first connection: the waiting one is closed unanswered.
    EXPECT_EQ(read_to_end(waiting.get()), "");
}

// A request waiting for a slow account worker is given up with its connection, when the
// link ends or when the connection's limit passes: its wait ends at once with its error, and
// ending the link waits for nothing longer.
TEST_F(GameLink, ARequestGivenUpStopsWaitingForTheAccountWorker) {
    struct Case {
        const char* name;
        std::chrono::milliseconds serve;  ///< the connection's limit
        bool end_link;                    ///< the link ends while the request waits
    };
    const Case cases[] = {{"the link ends", 10s, true},
                          {"the connection's limit passes", 300ms, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch_test::ScriptedAccount account;
        // Far longer than the ten seconds the test waits, so the request can end in time only by
        // being given up.
        account.identity_delay = 60s;
        auto context = std::make_shared<GameLinkContext>();
        context->account = account.service();
        context->server_id = "veltramine";
        context->identity = *validate_game_identity(launch_test::player_identity_json());
        context->address = "play.veltra.example:25565";
        // Declared before the link, so it outlives the handler that refers to it. Each case sends
        // one request, so it is set once.
        std::promise<GameResult<json>> answered;
        GameLinkLimits limits;
        limits.serve = c.serve;
        // Wraps the real handler to keep its result, because the client sees at most the general
        // rejection and not the actual error.
        auto pipe = start(limits, [&, inner = game_link_handler(context)](
                                      const Challenge& challenge, const CancelSignal& abandoned) {
            auto answer = inner(challenge, abandoned);
            answered.set_value(answer);
            return answer;
        });
        pipe->set_client_pid(::getpid());
        UniqueFd client = connect_to(pipe->name());
        ASSERT_TRUE(client);
        send_all(client.get(), frame(R"({"operation":"launch_identity"})"));
        // The account has to hold the request before the link ends; otherwise the case could pass
        // without anything having waited.
        ASSERT_TRUE(veltra::test::poll_until([&] { return !account.kinds().empty(); }, 10s))
            << "the request never reached the account worker";
        const auto asked = std::chrono::steady_clock::now();
        // Destroying the link falls inside the measured time, so a destructor that waited for the
        // slow account would fail the one-second check below.
        if (c.end_link) pipe.reset();
        auto answer = answered.get_future();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the request still waits";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
        const auto result = answer.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), game_error(GameErrorKind::Cancelled,
                                             "Операция отменена. Загруженные части сохранены."));
        // An ending link closes the connection without a word, while a connection that ran out of
        // time still gets the rejection.
        EXPECT_EQ(read_to_end(client.get()), c.end_link ? "" : kRejection);
    }
}

TEST_F(GameLink, StrangersTimeAndRate) {
    GameLinkLimits limits;
    limits.serve = 300ms;
    limits.pid_wait = 300ms;
    // The slow handler and the silent client are each cut off after about 300 ms, so both fit in
    // one window and the next connection is the third.
    limits.rate_window = 1500ms;
    limits.rate_limit = 2;
    auto pipe = start(limits, [](const Challenge&, const CancelSignal&) -> GameResult<json> {
        std::this_thread::sleep_for(1s);  // longer than the serving limit
        return json(1);
    });
    const std::string request = frame(R"({"operation":"launch_identity"})");

    // Before the game's id is known: a wait, then the stranger's refusal.
    EXPECT_EQ(round_trip(pipe->name(), request), "rejected");
    // A forked child is a stranger even once the id is set.
    // The child makes only system calls: the link's threads run, and an allocation after the
    // fork could hang on an allocator lock one of them held at that moment.
    pipe->set_client_pid(::getpid());
    // Prepared before the fork, so the child does not have to build anything itself.
    const sockaddr_un address = unix_address(pipe->name());
    const pid_t child = veltra::test::fork_tied_child();
    if (child == 0) {
        char answer[256];
        std::size_t got = 0;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            send_all(fd, request);
            // Starting n at 1 lets the loop begin. It ends on a full rejection, on a close or on
            // an error, and the exit code then says whether the bytes matched exactly.
            for (ssize_t n = 1; n > 0 && got < kRejection.size();) {
                n = ::recv(fd, answer + got, sizeof(answer) - got, 0);
                if (n > 0) got += static_cast<std::size_t>(n);
            }
        }
        ::_exit(got == kRejection.size() && std::memcmp(answer, kRejection.data(), got) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means that the child received the rejection, byte for byte.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A handler slower than the serving limit is abandoned; so is a client that sends nothing.
    EXPECT_EQ(round_trip(pipe->name(), request), "rejected");
    {
        // Sends no bytes at all, so the rejection here is started by the serving limit and not by
        // a bad request.
        UniqueFd silent = connect_to(pipe->name());
        EXPECT_EQ(read_to_end(silent.get()), kRejection);
    }
    // Two connections passed the process check in this window: the next is refused at once.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(round_trip(pipe->name(), request), "rejected");
    // Below both 300 ms limits, so this refusal waited for neither of them.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);

    pipe->stop();
    // stop() may return before the socket file is gone, so its removal is given up to 100 × 10 ms
    // = 1 s.
    for (int i = 0; i < 100 && ::access(pipe->name().c_str(), F_OK) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(connect_to(pipe->name()));
}

namespace fs = std::filesystem;

bool is_link_name(const std::string& name) {
    const std::string_view prefix = "veltra-game-auth-";
    // The 17 characters of the prefix and 32 lower-case hex digits make 49. A name ending in
    // ".lock" is too long to pass.
    return name.size() == prefix.size() + 32 && name.starts_with(prefix) &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// A socket bound at `path` whose owner has gone: nobody listens on it any more.
void leave_dead_socket(const std::string& path) {
    // Closing the descriptor on return does not remove the file that bind made, so the path stays
    // behind with nobody listening.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unix_address(path);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
}

// Where the socket goes: the runtime folder when its path fits and the folder is ours, else
// this user's machine-wide folder when it is ours, else a private folder of the link, which
// goes with the link.
TEST_F(GameLink, SocketFolderChoice) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& root, SocketPlaces& places)> arrange;
        std::string expected;  // the socket's folder, relative to the root, or "/tmp" for a private one there
        bool private_folder;
    };
    // Makes a path too long on Linux, where sun_path holds 107 characters and a NUL. As the
    // runtime folder it adds 41 with its slash, then "/veltra" 7 and the socket name 50: 98 in
    // all, too much for a root of ten characters or more.
    const std::string long_name(40, 'r');
    const Case cases[] = {
        {"runtime folder", [](const fs::path&, SocketPlaces&) {}, "run/veltra", false},
        {"runtime path too long",
         [&](const fs::path& root, SocketPlaces& places) {
             fs::create_directory(root / long_name);
             places.runtime = (root / long_name).string();
         },
         "shared", false},
        {"no runtime folder", [](const fs::path&, SocketPlaces& places) { places.runtime.clear(); }, "shared", false},
        {"relative runtime folder", [](const fs::path&, SocketPlaces& places) { places.runtime = "run"; }, "shared",
         false},
        {"runtime folder open to others",
         [](const fs::path& root, SocketPlaces&) {
             // A folder that already exists with wider permissions is passed over, not tightened
             // and used.
             fs::create_directory(root / "run" / "veltra");
             fs::permissions(root / "run" / "veltra", fs::perms(0755));
         },
         "shared", false},
        {"shared folder is a file",
         [](const fs::path& root, SocketPlaces& places) {
             places.runtime.clear();
             std::ofstream(root / "shared") << "x";
         },
         "temp", true},
        {"shared folder open to others",
         [](const fs::path& root, SocketPlaces& places) {
             places.runtime.clear();
             fs::create_directory(root / "shared");
             fs::permissions(root / "shared", fs::perms(0777));
         },
         "temp", true},
        {"shared folder is a link to a private one",
         [](const fs::path& root, SocketPlaces& places) {
             places.runtime.clear();
             // The target would qualify by itself, being ours and 0700, so it is the link in front
             // of it that rules the folder out.
             fs::create_directory(root / "mine");
             fs::permissions(root / "mine", fs::perms(0700));
             fs::create_directory_symlink(root / "mine", root / "shared");
         },
         "temp", true},
        {"shared folder of another user",
         [](const fs::path& root, SocketPlaces& places) {
             places.runtime.clear();
             fs::create_directory(root / "shared");
             fs::permissions(root / "shared", fs::perms(0700));
             // Only root can give a folder away. Other users test a folder open to its group
             // instead, which has to lead to the same choice.
             if (::getuid() == 0) {
                 ASSERT_EQ(::chown((root / "shared").c_str(), 65534, 65534), 0);
             } else {
                 fs::permissions(root / "shared", fs::perms(0770));  // a stranger's folder cannot be made here
             }
         },
         "temp", true},
        {"temporary folder too long",
         [&](const fs::path& root, SocketPlaces& places) {
             places.runtime.clear();
             // The file blocks the shared folder, so the choice reaches the temporary one; that is
             // too long as well, which leaves /tmp.
             std::ofstream(root / "shared") << "x";
             fs::create_directory(root / long_name);
             places.temp = (root / long_name).string();
         },
         "/tmp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        fs::create_directory(dir / "run");
        fs::create_directory(dir / "temp");
        // "shared" is named but not created, so in the cases that expect it the link has to make
        // it. The slash after "temp" checks that the folder's parent still comes out the same.
        SocketPlaces places{(dir / "run").string(), (dir / "shared").string(), (dir / "temp").string() + "/"};
        c.arrange(dir.path(), places);
        auto created = GameAuthPipe::create(
            "veltramine", addresses_,
            [](const Challenge&, const CancelSignal&) -> GameResult<json> { return json(1); }, {},
            places);
        ASSERT_TRUE(created.has_value()) << created.error().message;
        auto pipe = std::move(*created);
        pipe->set_client_pid(::getpid());
        const fs::path socket = pipe->name();
        const fs::path folder = socket.parent_path();
        EXPECT_TRUE(is_link_name(socket.filename().string())) << socket;
        // Strictly less, which leaves room for the terminating NUL.
        EXPECT_LT(socket.native().size(), sizeof(sockaddr_un{}.sun_path));
        if (c.private_folder) {
            const fs::path base = c.expected == "/tmp" ? fs::path("/tmp") : dir / c.expected;
            EXPECT_EQ(folder.parent_path(), base) << socket;
            EXPECT_TRUE(folder.filename().string().starts_with("veltra-link-")) << socket;
        } else {
            EXPECT_EQ(folder, dir / c.expected) << socket;
        }
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::getuid());
        // The socket also has to work from the chosen folder: the handler's number 1 comes back as
        // the text "1".
        EXPECT_EQ(round_trip(pipe->name(), frame(R"({"operation":"launch_identity"})")), "1");

        pipe.reset();
        // symlink_status looks at the entry itself, so a dangling link left at this path would
        // also count as still there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket.string() + ".lock")));
        // A private folder goes with its link, while a runtime or shared folder stays for other
        // links.
        EXPECT_EQ(fs::exists(folder), !c.private_folder);
    }
}

// Sockets of killed launches go when the next link is made, but only those provably dead:
// their lock is free. A live link, one between binding and listening (its lock is held)
// and one without a lock file stay.
TEST_F(GameLink, StaleSocketsOfKilledLaunchesGo) {
    test::TempDir dir;
    const SocketPlaces places{dir.path().string(), "", ""};
    const fs::path folder = dir / "veltra";
    // Made first: it creates the folder that the leftovers below are put in, and it has to survive
    // the clean-up itself.
    auto live = start_in(places);
    live->set_client_pid(::getpid());

    const std::string stale = (folder / ("veltra-game-auth-" + std::string(32, 'a'))).string();
    leave_dead_socket(stale);
    // A lock file that nobody holds is what proves this socket dead.
    std::ofstream(stale + ".lock") << "";
    const std::string lock_only = (folder / ("veltra-game-auth-" + std::string(32, 'b') + ".lock")).string();
    std::ofstream(lock_only) << "";
    // Just as dead as the first, but without a lock file there is no proof, so it has to stay.
    const std::string unlocked = (folder / ("veltra-game-auth-" + std::string(32, 'c'))).string();
    leave_dead_socket(unlocked);
    const std::string binding = (folder / ("veltra-game-auth-" + std::string(32, 'd'))).string();
    UniqueFd binding_lock(::open((binding + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // flock belongs to the open file, not to the process, so the link's own attempt on this lock
    // fails even though the test holds it in the same process.
    ASSERT_EQ(::flock(binding_lock.get(), LOCK_EX | LOCK_NB), 0);
    UniqueFd bound(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = unix_address(binding);
    // Bound but not listening, so a connection attempt would be refused just as on a dead socket.
    // The held lock is what tells the two apart.
    ASSERT_EQ(::bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

    // Creating this link does the clean-up, and it has to be finished when create returns, since
    // the checks follow at once.
    auto next = start_in(places);
    EXPECT_EQ(fs::path(next->name()).parent_path(), folder);
    const auto present = [](const std::string& path) { return fs::exists(fs::symlink_status(path)); };
    EXPECT_FALSE(present(stale));
    EXPECT_FALSE(present(stale + ".lock"));
    EXPECT_FALSE(present(lock_only));
    EXPECT_TRUE(present(unlocked));
    EXPECT_TRUE(present(binding));
    EXPECT_TRUE(present(binding + ".lock"));
    EXPECT_TRUE(present(live->name()));
    EXPECT_TRUE(present(live->name() + ".lock"));
    // The older link still answers, so its files were not merely left in place.
    EXPECT_EQ(round_trip(live->name(), frame(R"({"operation":"launch_identity"})")),
              R"({"a":2,"status":"veltra_identity","z":1})");
}

TEST_F(GameLink, ProveChecksAndChallengeReading) {
    // Spaces around the object and missing members are accepted when reading; the checks on a
    // prove request come separately.
    auto read = read_challenge(R"( {"operation":"prove","remote_port":25565} )");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->remote_port, 25565);
    // Equal to a whole number but written as a fraction, which is not taken as a port.
    EXPECT_FALSE(read_challenge(R"({"remote_port":1.0})").has_value());
    EXPECT_FALSE(read_challenge(R"({"remote_port":-1})").has_value());
    EXPECT_FALSE(read_challenge("\"prove\"").has_value());

    Challenge bad_host;
    // The other fields keep their defaults, and the error is still the one about the address.
    bad_host.remote_host = "host.example";
    EXPECT_EQ(check_prove_request(bad_host, "veltramine", addresses_).error(),
              connection_auth_error("Недопустимый адрес соединения."));
    // The whole text must be the address: a NUL and more after one is none.
    bad_host.remote_host = std::string("::1\0", 4) + "x";
    EXPECT_EQ(check_prove_request(bad_host, "veltramine", addresses_).error(),
              connection_auth_error("Недопустимый адрес соединения."));
    // The same host without the extra bytes passes, so the refusal above was due to them.
    auto fine = read_challenge(prove_request("::1").dump());
    ASSERT_TRUE(fine.has_value());
    EXPECT_TRUE(check_prove_request(*fine, "veltramine", addresses_).has_value());
}

}  // namespace
}  // namespace veltra::game
