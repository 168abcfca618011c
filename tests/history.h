// Test oracles for the automaton and its history file, written apart from
// the program's own code: the step as the majority of three cells, and a
// strict reader of the file layout.
#ifndef BISTABIL_TESTS_HISTORY_H
#define BISTABIL_TESTS_HISTORY_H

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bistabil.h"

using Ring = std::array<int, N>;

// The line break as a text-mode file stores it on this system.
#ifdef _WIN32
inline constexpr std::string_view NativeLineEnd = "\r\n";
#else
inline constexpr std::string_view NativeLineEnd = "\n";
#endif

// The bytes of one row in the file, by the layout below.
inline constexpr std::size_t RowBytes = 2 * N + 2 + NativeLineEnd.size();

// What the system says when a folder stands where a file is to be written.
#ifdef _WIN32
inline constexpr const char* FolderReason = "Permission denied";
#else
inline constexpr const char* FolderReason = "Is a directory";
#endif

// The ring one generation later: every cell takes the majority of itself
// and its two neighbours, all read from the ring as given.
Ring MajorityStep(const Ring& ring);

// The ring that rand() % 2 draws, cell 0 first, after srand(seed).
Ring DrawRing(unsigned seed);

// The row the history file holds for a ring, with the given line ending.
std::string RowText(const Ring& ring, std::string_view eol = NativeLineEnd);

// Reads a history file's rows, checking every byte of the layout: each row
// is N values of 0 or 1 each followed by a space, then a space, the line
// ending and a space; the file is whole rows and nothing else. Throws
// std::runtime_error naming the first byte that breaks it.
std::vector<Ring> ParseHistory(std::string_view bytes, std::string_view eol = NativeLineEnd);

// Throws std::runtime_error naming the first row that is not one majority
// step of the row before it.
void CheckSteps(const std::vector<Ring>& rows);

// The whole content of a file; throws std::runtime_error if it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

#endif
