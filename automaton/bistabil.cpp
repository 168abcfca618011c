#include "bistabil.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace {

// Hands text to FILE through a file buffer of its own, opened for output in
// the given mode and closed again before this returns. Returns 0, or the
// reason the system gave where the file could not be opened, the text could
// not be handed to it or the file could not be closed.
int Write(const char* FILE, std::ios::openmode mode, std::string_view text)
{
    errno = 0;
    std::filebuf fout;
    const auto size = static_cast<std::streamsize>(text.size());
    bool written = fout.open(FILE, std::ios::out | mode) != nullptr;
    written = written && fout.sputn(text.data(), size) == size;
    written = fout.close() != nullptr && written;
    if (written)
        return 0;
    return errno != 0 ? errno : static_cast<int>(std::errc::io_error);
}

// Cuts FILE back to its first `size` bytes, as far as the system lets it.
// It runs after a failed write, and that failure is the one to report, so
// its own failure is not.
void CutBack(const char* FILE, std::uintmax_t size) noexcept
{
    try {
        std::error_code ignored;
        std::filesystem::resize_file(FILE, size, ignored);
    } catch (...) {  // std::bad_alloc, from naming the path
    }
}

}  // namespace

WriteError::WriteError(const char* FILE, int error)
    : std::runtime_error(std::string("cannot write ") + FILE + ": " + std::generic_category().message(error))
{
}

void EmptyFile(const char* FILE)
{
    if (const int error = Write(FILE, std::ios::trunc, {}))
        throw WriteError(FILE, error);
}

bistabil::bistabil() : A(std::make_unique<int[]>(N)), Atemp(std::make_unique<int[]>(N)), t(100)
{
    InitialCondition();
}

bistabil::bistabil(const std::array<int, N>& ring)
    : A(std::make_unique<int[]>(N)), Atemp(std::make_unique<int[]>(N)), t(100)
{
    for (int i = 0; i < N; i++) {
        if (ring[i] != 0 && ring[i] != 1)
            throw std::invalid_argument("a cell holds 0 or 1");
        A[i] = ring[i];
    }
}

void bistabil::InitialCondition()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (int i = 0; i < N; i++)
        A[i] = std::rand() % 2;
}

int bistabil::NewState(int a, int b, int c) noexcept
{
    if (b + c == 2)
        return 1;
    if (b + c == 0)
        return 0;
    return a;
}

void bistabil::Calculator() noexcept
{
    for (int i = 1; i < N - 1; i++)
        Atemp[i] = NewState(A[i], A[i - 1], A[i + 1]);
    Atemp[0] = NewState(A[0], A[N - 1], A[1]);
    Atemp[N - 1] = NewState(A[N - 1], A[N - 2], A[0]);
    std::swap(A, Atemp);
}

void bistabil::SaveDatha(const char* FILE)
{
    // The row is laid out here and handed to the file in one piece; the
    // values are 0 or 1, so each is a single digit.
    std::array<char, RowLength> row{};
    auto* next = row.begin();
    for (int i = 0; i < N; i++) {
        *next++ = static_cast<char>('0' + A[i]);
        *next++ = ' ';
    }
    *next++ = ' ';
    *next++ = '\n';
    *next = ' ';

    // The system may take part of a row and then refuse the rest (a full
    // disk, a file-size limit); the part goes again, so that the file holds
    // whole rows only.
    if (const int error = Write(FILE, std::ios::app, std::string_view(row.data(), row.size()))) {
        CutBack(FILE, saved);
        throw WriteError(FILE, error);
    }
    saved += StoredRowLength;
}

void bistabil::Integrate()
{
    for (int i = 0; i < t; i++) {
        Calculator();
        SaveDatha(HistoryFile);
    }
}
