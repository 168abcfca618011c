/*
 * Steps the ring and records the result. Integrate drives the run: Calculator builds the next
 * generation in Atemp and swaps it into A, which SaveDatha then formats for the HistoryFile. The
 * starting ring itself gets no row.
 */
#include "bistabil.h"

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "history_file.h"
#include "signals.h"

bistabil::bistabil() : A(std::make_unique<int[]>(N)), Atemp(std::make_unique<int[]>(N)), t(100)
{
    InitialCondition();
}

bistabil::bistabil(const std::array<int, N>& ring)
    : A(std::make_unique<int[]>(N)), Atemp(std::make_unique<int[]>(N)), t(100)
{
    for (std::size_t i = 0; i < N; i++) {
        if (ring[i] != 0 && ring[i] != 1)
            throw std::invalid_argument("a cell holds 0 or 1");
        A[i] = ring[i];
    }
}

void bistabil::InitialCondition()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (std::size_t i = 0; i < N; i++)
        A[i] = std::rand() % 2;
}

int bistabil::NewState(int a, int b, int c) noexcept
{
    // With cells of 0 or 1, a sum of 1 means the neighbours differ, so a = 1, b = 0, c = 1 stays
    // 1.
    if (b + c == 2)
        return 1;
    if (b + c == 0)
        return 0;
    return a;
}

void bistabil::Calculator() noexcept
{
    for (std::size_t i = 1; i < N - 1; i++)
        Atemp[i] = NewState(A[i], A[i - 1], A[i + 1]);
    // The ends are wrapped by hand, since i - 1 or i + 1 would leave the array there.
    Atemp[0] = NewState(A[0], A[N - 1], A[1]);
    Atemp[N - 1] = NewState(A[N - 1], A[N - 2], A[0]);
    // Only pointers trade places; the next step overwrites all of the old generation.
    std::swap(A, Atemp);
}

void bistabil::SaveDatha(HistoryFile& FILE) const
{
    // The values are 0 or 1, so each is a single digit.
    Row row{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; i++) {
        row[at++] = static_cast<char>('0' + A[i]);
        row[at++] = ' ';
    }
    row[at++] = ' ';
    for (const char c : LineEnd)
        row[at++] = c;
    // With a one-byte line break, at is 102 here, the last index of a 103-byte row.
    row[at] = ' ';
    FILE.Append(std::string_view(row.data(), row.size()));
}

void bistabil::Integrate(HistoryFile& FILE)
{
    // A t of 0 or less writes nothing.
    for (int i = 0; i < t && Interruption() == 0; i++) {
        Calculator();
        SaveDatha(FILE);
    }
}
