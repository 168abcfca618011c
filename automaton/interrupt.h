// Interrupts that stop a run between two rows: Ctrl-C, kill and a closed
// terminal (SIGINT, SIGTERM and SIGHUP, where the system has them).
#ifndef BISTABIL_AUTOMATON_INTERRUPT_H
#define BISTABIL_AUTOMATON_INTERRUPT_H

// From now on, each of those signals is noted instead of ending the process
// on the spot, so that the row under way is finished first. A signal that
// the program was started with ignored (nohup, a background job of a
// script) stays ignored.
void CatchInterrupts() noexcept;

// The signal noted, or 0 where none has come.
[[nodiscard]] int Interruption() noexcept;

// Ends the process as killed by the signal, as it would have ended without
// CatchInterrupts, so that a shell sees 128 plus its number.
[[noreturn]] void EndAsInterrupted(int signal) noexcept;

#endif
