// A ring of N two-state cells under the majority rule, and the run that
// records one row per computed generation in its history file.
#ifndef BISTABIL_AUTOMATON_BISTABIL_H
#define BISTABIL_AUTOMATON_BISTABIL_H

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

// The number of cells on the ring.
inline constexpr int N = 50;

// The line break of a row: the system's own text line ending, CR LF on
// Windows and LF elsewhere. The file takes the bytes as they are.
#ifdef _WIN32
inline constexpr std::string_view LineEnd = "\r\n";
#else
inline constexpr std::string_view LineEnd = "\n";
#endif

// The history file a run writes in the current folder.
inline constexpr char HistoryFileName[] = "FILE.txt";

// One row of the history: each value and a space, then a space, the line
// break and a space.
inline constexpr std::size_t RowLength = 2 * N + 2 + LineEnd.size();
using Row = std::array<char, RowLength>;

class HistoryFile;

class bistabil {
    std::unique_ptr<int[]> A;      // the current generation
    std::unique_ptr<int[]> Atemp;  // receives the next generation during a step

public:
    int t;  // generations that Integrate computes

    // t = 100 and a random ring drawn by InitialCondition.
    bistabil();
    // t = 100 and the given ring; every value must be 0 or 1, otherwise
    // std::invalid_argument is thrown.
    explicit bistabil(const std::array<int, N>& ring);

    // The object owns its two arrays; one ring is never shared by two objects.
    bistabil(const bistabil&) = delete;
    bistabil& operator=(const bistabil&) = delete;

    // Seeds rand() from the calendar time in whole seconds, then draws
    // A[0], A[1], ..., A[N-1] in that order as rand() % 2.
    void InitialCondition();

    // The next value of a cell that holds a, between a left neighbour b and a
    // right neighbour c: the value both neighbours share, else a itself.
    static int NewState(int a, int b, int c) noexcept;

    // Advances the whole ring by one generation. Every new value is computed
    // from the old generation alone; cells 0 and N-1 are neighbours.
    void Calculator() noexcept;

    // Lays out the current generation as one row and appends it to FILE.
    // Throws what HistoryFile::Append throws.
    void SaveDatha(HistoryFile& FILE) const;

    // t times, unless a signal is noted (Interruption): one step, then its
    // row appended to FILE. Stops at the first failed row, whose error it
    // passes on.
    void Integrate(HistoryFile& FILE);

    // The current generation, cell i at index i.
    [[nodiscard]] std::span<const int, N> cells() const noexcept { return std::span<const int, N>(A.get(), N); }
};

#endif
