// Measures the memory of one JSON read of the densest documents the 32 MiB cap admits, each
// shape read three ways: placed (a state record, `read_json_file<Record>`), streamed (the
// generic value of a state file, `read_json_file<nlohmann::json>`) and whole (a downloaded
// document, `parse_json_value` under the cap, as `fetch_json_document` reads it). Each read runs
// in a fresh process (this program run again with "--read"); its figure is the peak resident
// size while reading and tearing down, beyond the resident size just before, as a multiple of
// the document's size and of the cap. Each shape fills the cap; where the reader refuses it
// for the memory its values would take, the shape is also read cut before the refused value,
// the largest document of that shape the read takes.
//
// Usage: veltra_bench_json_memory [folder]   (default: a temporary folder, removed afterwards)

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "game/files/json_file.h"

namespace fs = std::filesystem;

namespace bench {

// A record no dense document holds: its decoding fails at the document itself.
struct Probe {
    std::string name;
};

veltra::Result<void, veltra::JsonError> decode_json(const nlohmann::json& value, Probe& out) {
    veltra::RecordReader reader(value, "struct Probe");
    reader.required("name", out.name);
    return reader.finish();
}

namespace {

constexpr std::size_t kCap = veltra::game::kMaxStateFileBytes;

struct Shape {
    const char* name;
    const char* open;
    const char* close;
    // The text of the i-th element or member.
    std::function<std::string(std::size_t)> element;
};

std::string padded_key(std::size_t i) {
    std::string digits = std::to_string(i);
    return "\"k" + std::string(15 - digits.size(), '0') + digits + "\"";
}

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"[{},{},…]", "[", "]", [](std::size_t) { return std::string("{}"); }},
        {"[[0],[0],…]", "[", "]", [](std::size_t) { return std::string("[0]"); }},
        {"[\"\",\"\",…]", "[", "]", [](std::size_t) { return std::string("\"\""); }},
        {"[[],[],…]", "[", "]", [](std::size_t) { return std::string("[]"); }},
        {"[{\"a\":0},…]", "[", "]", [](std::size_t) { return std::string("{\"a\":0}"); }},
        {"[0,0,…]", "[", "]", [](std::size_t) { return std::string("0"); }},
        {"{\"0\":0,\"1\":0,…}", "{", "}",
         [](std::size_t i) { return "\"" + std::to_string(i) + "\":0"; }},
        {"{\"k…16…\":{},…}", "{", "}", [](std::size_t i) { return padded_key(i) + ":{}"; }},
        {"{\"a\":[0,0,…]}", "{\"a\":[", "]}", [](std::size_t) { return std::string("0"); }},
        {"{\"a\":[1234567,…]}", "{\"a\":[", "]}",
         [](std::size_t) { return std::string("1234567"); }},
        {"\"xx…\" (one text)", "\"", "\"", nullptr},
    };
    return all;
}

// The shape filling `max_bytes`.
std::string document(const Shape& shape, std::size_t max_bytes) {
    if (shape.element == nullptr) return "\"" + std::string(max_bytes - 2, 'x') + "\"";
    std::string text = shape.open;
    text.reserve(max_bytes);
    for (std::size_t i = 0;; ++i) {
        const std::string element = shape.element(i);
        if (text.size() + element.size() + 1 + std::strlen(shape.close) > max_bytes) break;
        if (i > 0) text += ',';
        text += element;
    }
    text += shape.close;
    return text;
}

std::uint64_t status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.starts_with(prefix)) return std::stoull(line.substr(prefix.size()));
    }
    return 0;
}

// Child: one read of `file` in `mode`; prints the peak beyond the start in bytes and the outcome.
int read_once(const char* mode, const char* file) {
    std::string text;
    const bool whole = std::strcmp(mode, "whole") == 0;
    if (whole) {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string outcome;
    const std::uint64_t before = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    {
        if (whole) {
            auto read = veltra::parse_json_value(text, veltra::JsonReadOptions{.max_bytes = kCap});
            outcome = read ? "read" : read.error().description;
        } else if (std::strcmp(mode, "placed") == 0) {
            auto read = veltra::game::read_json_file<Probe>(file);
            outcome = read ? "read" : read.error().message;
        } else {
            auto read = veltra::game::read_json_file<nlohmann::json>(file);
            outcome = read ? "read" : read.error().message;
        }
    }
    const std::uint64_t peak = status_kib("VmHWM");
    std::printf("%llu %s\n",
                static_cast<unsigned long long>(peak > before ? (peak - before) * 1024 : 0),
                outcome.c_str());
    return 0;
}

struct Measured {
    double bytes = 0;
    double seconds = 0;
    std::string outcome;
};

Measured measure(const char* mode, const fs::path& file) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl("/proc/self/exe", "veltra_bench_json_memory", "--read", mode, file.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Measured measured;
    measured.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto space = said.find(' ');
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || space == std::string::npos) {
        measured.outcome = "the reading process failed";
        return measured;
    }
    measured.bytes = std::stod(said.substr(0, space));
    measured.outcome = said.substr(space + 1);
    while (!measured.outcome.empty() && measured.outcome.back() == '\n')
        measured.outcome.pop_back();
    return measured;
}

// The column a refusal names ("… at line 1 column N"), or 0.
std::size_t refused_at(const std::string& outcome) {
    if (outcome.find("memory limit") == std::string::npos) return 0;
    const auto column = outcome.rfind(" column ");
    return column == std::string::npos ? 0 : std::stoull(outcome.substr(column + 8));
}

// Pads to `width` characters, not bytes.
std::string padded(std::string text, std::size_t width) {
    std::size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

void print(const Shape& shape, const char* mode, std::size_t size, const Measured& m) {
    constexpr double kMiB = 1024.0 * 1024.0;
    std::string outcome = m.outcome;
    if (outcome.size() > 100) outcome = outcome.substr(0, 100) + "…";
    std::printf("%s %7.1fMi %-7s %7.1fMi %7.1f %7.2f %6.2fs  %s\n", padded(shape.name, 20).c_str(),
                static_cast<double>(size) / kMiB, mode, m.bytes / kMiB,
                m.bytes / static_cast<double>(size), m.bytes / static_cast<double>(kCap), m.seconds,
                outcome.c_str());
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

void report(const fs::path& folder) {
    std::printf("%s %9s %-7s %9s %7s %7s %7s  %s\n", padded("shape", 20).c_str(), "document",
                "read", "peak", "×doc", "×cap", "time", "outcome");
    const fs::path file = folder / "document.json";
    const fs::path largest = folder / "largest.json";
    for (const Shape& shape : shapes()) {
        const std::string text = document(shape, kCap);
        write(file, text);
        for (const char* mode : {"placed", "stream", "whole"}) {
            const Measured full = measure(mode, file);
            print(shape, mode, text.size(), full);
            // The largest document of the shape the read takes: the values before the refused one.
            if (const std::size_t column = refused_at(full.outcome); column > 1) {
                const std::string accepted = document(shape, column - 1);
                write(largest, accepted);
                print(shape, mode, accepted.size(), measure(mode, largest));
            }
        }
    }
    fs::remove(file);
    fs::remove(largest);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return bench::read_once(argv[2], argv[3]);
    const bool temporary = argc < 2;
    const fs::path folder = temporary ? fs::temp_directory_path() /
                                            ("veltra-bench-json-memory-" + std::to_string(getpid()))
                                      : fs::path(argv[1]);
    fs::create_directories(folder);
    bench::report(folder);
    if (temporary) fs::remove_all(folder);
    return 0;
}
