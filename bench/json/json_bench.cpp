// Times `read_json_file` on state files near the 32 MiB cap: a list of one-digit numbers (the
// most values a byte holds) read as a record that refuses it at its last value, and the same
// list as the generic JSON value. Reports bytes a second; the files live in a temporary folder
// removed afterwards. (A test holds the memory of such a read to a small multiple of the file.)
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

// `{"levels": [0,0,…,0,256]}` filling the cap but for a few bytes.
const fs::path& list_file() {
    static const fs::path path = [] {
        const std::size_t count = (veltra::game::kMaxStateFileBytes - 32) / 2;
        std::string text = "{\"levels\": [";
        text.reserve(veltra::game::kMaxStateFileBytes);
        for (std::size_t i = 1; i < count; ++i) text += "0,";
        text += "256]}";
        const fs::path file = folder().path() / "levels.json";
        std::ofstream(file, std::ios::binary)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
        return file;
    }();
    return path;
}

void record_near_the_cap(benchmark::State& state) {
    const fs::path& file = list_file();
    for (auto _ : state) {
        auto read = veltra::game::read_json_file<Levels>(file);
        if (read) state.SkipWithError("the record was not refused");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void generic_value_near_the_cap(benchmark::State& state) {
    const fs::path& file = list_file();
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
BENCHMARK(bench::generic_value_near_the_cap)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
