// A stand-in for the system's file calls (file_calls.h) and for the note of
// a signal (Interruption), linked into the history file's own suite in place
// of the platform's. Each call is passed on to the platform's real one,
// unless the test's script says otherwise for it: it fails, takes part of a
// write, is cut short by a signal, or another program does something to the
// file just before it.
#ifndef BISTABIL_TESTS_SCRIPTED_FILE_CALLS_H
#define BISTABIL_TESTS_SCRIPTED_FILE_CALLS_H

#include <cstddef>
#include <filesystem>
#include <vector>

enum class Call { OpenToEmpty, OpenToAppend, LookBriefly, Look, LookAtName, KeepsFileNumbers, WriteSome, Cut, Close };

enum class Outcome {
    PassedOn,       // the real call, and nothing else
    Fails,          // no call: -1 with `error`
    TakesOnly,      // a write: the real call with the first `bytes` bytes alone
    TakesNothing,   // a write: no call, 0
    CutShort,       // no call: -1 with EINTR, nothing noted
    CutShortNoted,  // no call: -1 with EINTR, and a signal noted
    AnswersLess,    // a brief look: the real call, which tells less than asked: no inode or size
    OtherDevice,    // a look: the real call, which gives another device
    Renumbered,     // a look: the real call, which gives another inode number
    KeepsNumbers,   // KeepsFileNumbers: true, without a call
    KeepsNoNumbers  // KeepsFileNumbers: false, without a call
};

// What another program does to the file, in the folder the test runs in.
using Meddle = void (*)(const std::filesystem::path& file);

// One entry of a script: the n-th call of its kind (1 for the first), what
// another program does just before it, and what the call does. A full look
// is numbered by the brief look it follows, so that a script means the same
// where the system has no brief look (Windows).
struct Scripted {
    Call call;
    int nth;
    Outcome outcome = Outcome::PassedOn;
    int error = 0;
    std::size_t bytes = 0;
    Meddle before = nullptr;
};

// Starts a script for the calls from here on, with all counts at 0 and no
// signal noted.
void Script(std::vector<Scripted> entries);

// The calls made since the script started, in order.
const std::vector<Call>& CallsMade();

// The descriptors opened since the script started that are not closed yet,
// and the closes of a descriptor that was not open.
int StillOpen();
int ClosedUnopened();

// The signal that an Outcome::CutShortNoted noted.
inline constexpr int NotedSignal = 15;

#endif
