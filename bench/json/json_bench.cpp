// Times `read_json_file` on state files of long lists: near the 32 MiB cap, a list of four
// million numbers read as a record that refuses it at its last value (as many values as the
// reader's memory limit lets a record of such a list hold); and a list of a million read as
// the generic JSON value, whose limit is lower (the library takes a value it hands over apart
// through a list of its own). Reports bytes a second; the files live in a temporary folder
// removed afterwards. (A test holds the memory of the record's read to a small multiple of the
// file; bench/json_memory measures every dense shape.)
//
// Usage: veltra_bench_json [Google Benchmark options]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "game/files/json_file.h"

namespace fs = std::filesystem;

namespace bench {

struct Levels {
    std::vector<std::uint8_t> levels;
};

veltra::Result<void, veltra::JsonError> decode_json(const nlohmann::json& value, Levels& out) {
    veltra::RecordReader reader(value, "struct Levels");
    reader.required("levels", out.levels);
    return reader.finish();
}

namespace {

// A folder of its own under the system's temporary folder, removed at exit.
class Folder {
public:
    Folder() {
        std::string name = (fs::temp_directory_path() / "veltra-bench-json-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const Folder& folder() {
    static const Folder made;
    return made;
}

// `{"levels": [      0,      0,…,256]}` of `count` values, each in eight bytes.
fs::path list_file(const char* name, std::size_t count) {
    std::string text = "{\"levels\": [";
    text.reserve(12 + 8 * count + 2);
    for (std::size_t i = 1; i < count; ++i) text += "      0,";
    text += "     256]}";
    const fs::path file = folder().path() / name;
    std::ofstream(file, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    return file;
}

// Filling the cap but for a few bytes.
const fs::path& long_list_file() {
    static const fs::path path =
        list_file("levels.json", (veltra::game::kMaxStateFileBytes - 32) / 8);
    return path;
}

const fs::path& million_file() {
    static const fs::path path = list_file("million.json", 1'000'000);
    return path;
}

void record_near_the_cap(benchmark::State& state) {
    const fs::path& file = long_list_file();
    for (auto _ : state) {
        auto read = veltra::game::read_json_file<Levels>(file);
        if (read) state.SkipWithError("the record was not refused");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void generic_value_of_a_million(benchmark::State& state) {
    const fs::path& file = million_file();
    for (auto _ : state) {
        auto read = veltra::game::read_json_file<nlohmann::json>(file);
        if (!read) state.SkipWithError(read.error().message.c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

}  // namespace
}  // namespace bench

BENCHMARK(bench::record_near_the_cap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bench::generic_value_of_a_million)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
