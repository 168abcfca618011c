/*
 * Produces expected rings and row text, and turns file bytes back into rings so tests can compare
 * the two. ReadFile supplies the bytes, ParseHistory checks the layout alone, and CheckSteps then
 * checks each parsed ring against MajorityStep of the one before. Broken layouts and wrong steps
 * surface as exceptions.
 */
#include "history.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

Ring MajorityStep(const Ring& ring)
{
    Ring next{};
    for (std::size_t i = 0; i < N; i++) {
        // Adding N before subtracting keeps the unsigned index from wrapping below zero: cell 0
        // gets cell N - 1.
        const int left = ring[(i + N - 1) % N];
        const int right = ring[(i + 1) % N];
        next[i] = left + ring[i] + right >= 2 ? 1 : 0;
    }
    return next;
}

Ring DrawRing(unsigned seed)
{
    // Reseeds the process-wide generator, so later rand() calls elsewhere continue from this
    // sequence.
    std::srand(seed);
    Ring ring{};
    for (int& cell : ring)
        cell = std::rand() % 2;
    return ring;
}

std::string RowText(const Ring& ring, std::string_view eol)
{
    std::string row;
    for (const int cell : ring)
        row += std::to_string(cell) + " ";
    // The last value already brought a space, so two stand before the line ending.
    row += " ";
    row += eol;
    row += " ";
    return row;
}

namespace {

[[noreturn]] void Fail(std::size_t offset, const std::string& what)
{
    throw std::runtime_error("byte " + std::to_string(offset) + ": " + what);
}

void Expect(std::string_view bytes, std::size_t& at, std::string_view text, const char* what)
{
    // Near the end substr returns fewer bytes, so a truncated row fails here too; at moves only
    // past matched text and never exceeds the size.
    if (bytes.substr(at, text.size()) != text)
        Fail(at, std::string("expected ") + what);
    at += text.size();
}

}  // namespace

std::vector<Ring> ParseHistory(std::string_view bytes, std::string_view eol)
{
    std::vector<Ring> rows;
    std::size_t at = 0;
    while (at < bytes.size()) {
        // Every row after the first starts right after the previous row's
        // closing space, so a row's own bytes start with its first value.
        Ring ring{};
        for (std::size_t i = 0; i < N; i++) {
            const char digit = at < bytes.size() ? bytes[at] : '\0';
            if (digit != '0' && digit != '1')
                Fail(at, "the value of cell " + std::to_string(i) + " of row " + std::to_string(rows.size() + 1));
            ring[i] = digit - '0';
            ++at;
            Expect(bytes, at, " ", "a space after a value");
        }
        Expect(bytes, at, " ", "the space that opens the row terminator");
        Expect(bytes, at, eol, "the line ending");
        Expect(bytes, at, " ", "the space that closes the row terminator");
        rows.push_back(ring);
    }
    return rows;
}

void CheckSteps(const std::vector<Ring>& rows)
{
    // Starting at 1 lets an empty or single-row history pass.
    for (std::size_t k = 1; k < rows.size(); k++)
        if (rows[k] != MajorityStep(rows[k - 1]))
            throw std::runtime_error("row " + std::to_string(k + 1) + " is not one step of row " + std::to_string(k));
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
