// The two pieces of work a run repeats: one step of the ring, and one row
// appended to the history file.
#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>

#include "bistabil.h"
#include "history_file.h"

namespace {

std::array<int, N> RandomRing()
{
    std::mt19937 bits(12345);
    std::array<int, N> ring{};
    for (int& cell : ring)
        cell = static_cast<int>(bits() & 1U);
    return ring;
}

void Calculator(benchmark::State& state)
{
    bistabil bi(RandomRing());
    for (auto _ : state) {
        bi.Calculator();
        benchmark::DoNotOptimize(bi.cells().data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Calculator);

void SaveDatha(benchmark::State& state)
{
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("bistabil-bench-" + std::to_string(std::random_device()()));
    const std::string name = file.string();
    HistoryFile FILE(name);
    const bistabil bi(RandomRing());
    for (auto _ : state)
        bi.SaveDatha(FILE);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * RowLength);
    fs::remove(file);
}
BENCHMARK(SaveDatha);

}  // namespace
