// A ring of N two-state cells under the majority rule, and the history file
// that records one row per computed generation.
#ifndef BISTABIL_AUTOMATON_BISTABIL_H
#define BISTABIL_AUTOMATON_BISTABIL_H

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

// The number of cells on the ring.
inline constexpr int N = 50;

// The history file a run writes in the current folder.
inline constexpr char HistoryFile[] = "FILE.txt";

// The characters of one row: each value and a space, then " \n ".
inline constexpr int RowLength = 2 * N + 3;

// The bytes one row takes in the file. The file is written in text mode, so
// its line break is stored as the system's own line ending: CR LF on
// Windows, a byte more than the LF of POSIX systems.
#ifdef _WIN32
inline constexpr int StoredRowLength = RowLength + 1;
#else
inline constexpr int StoredRowLength = RowLength;
#endif

// Raised when the history file cannot be created, opened or written. what()
// reads "cannot write <file>: <the system's reason>".
class WriteError : public std::runtime_error {
public:
    WriteError(const char* FILE, int error);
};

// Empties the history file, creating it where it does not exist yet.
// Throws WriteError where that fails.
void EmptyFile(const char* FILE);

class bistabil {
    std::unique_ptr<int[]> A;      // the current generation
    std::unique_ptr<int[]> Atemp;  // receives the next generation during a step
    std::uintmax_t saved = 0;      // bytes of the rows SaveDatha has stored: where the next row starts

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

    // Appends the current generation to FILE as one row: the file is opened
    // in append mode, handed the row in one piece and closed again before
    // this returns. Throws WriteError where the file cannot be opened or the
    // row could not be handed to it, or closed, after cutting the file back
    // to the rows this object saved before: FILE is taken to hold those rows
    // alone, as it does in a run, which empties it first. The cut is all the
    // system allows; where it fails, the error thrown is still the row's.
    void SaveDatha(const char* FILE);

    // t times: one step, then its row appended to the history file. Stops at
    // the first WriteError, which it passes on.
    void Integrate();

    // The current generation, cell i at index i.
    [[nodiscard]] std::span<const int, N> cells() const noexcept { return std::span<const int, N>(A.get(), N); }
};

#endif
