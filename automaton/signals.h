// What the program does with signals, all set in one place: the ones that
// would end it mid-row are noted instead, so that a run stops between two
// rows, and the ones that would kill it for a failed write are ignored, so
// that the write fails and is reported.
#ifndef BISTABIL_AUTOMATON_SIGNALS_H
#define BISTABIL_AUTOMATON_SIGNALS_H

// Sets every disposition the program needs, once, at start-up:
// - SIGXFSZ and SIGPIPE ignored: a file-size limit, or a FIFO that nobody
//   reads any more, fails the write (EFBIG, EPIPE) like a full disk;
// - every signal whose default action ends the process without a core dump
//   noted, where the system has it: SIGHUP, SIGINT, SIGTERM, SIGALRM,
//   SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM, SIGPOLL, SIGPWR, SIGSTKFLT and
//   the real-time signals on Linux; SIGINT and SIGBREAK on Windows.
// A signal the program was started with ignored (nohup, a background job of
// a script) stays ignored: its old action is read before anything is set.
// A noted signal interrupts a call that waits (an open of a FIFO that nobody
// reads), which then fails with EINTR instead of going on waiting.
void HandleSignals() noexcept;

// The signal noted, or 0 where none has come.
[[nodiscard]] int Interruption() noexcept;

// The signal noted, or 0 where none has come, read for the last time, at
// the end of a run: the noted signals are blocked first, so that one that
// comes after this call is never delivered, and one that came after the
// block, and waits, counts as noted. The process then ends with no further
// call, as killed by the signal this returns (EndAsInterrupted), or with
// its own status.
[[nodiscard]] int LastInterruption() noexcept;

// Thrown where a noted signal cut a wait short, so that the run stops there.
struct Interrupted {};

// Ends the process as killed by the signal, as it would have ended had the
// signal not been noted, so that a shell sees 128 plus its number; where the
// signal's default action does not end the process (a PID 1), it exits with
// that status itself. On Windows, it exits as a console program that Ctrl-C
// ended: STATUS_CONTROL_C_EXIT.
[[noreturn]] void EndAsInterrupted(int signal) noexcept;

#endif
