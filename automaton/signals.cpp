#include "signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifndef _WIN32
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigaction, which <csignal> need not declare
#endif

namespace {

// Stored by the handler, read by the run: it must be lock-free to be safe
// in a handler.
std::atomic<int> noted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void Note(int signal)
{
    noted.store(signal, std::memory_order_relaxed);
#ifdef _WIN32
    // The C runtime puts the default action back before it calls a handler;
    // without this, a second Ctrl-C would end the run mid-row.
    (void)std::signal(signal, Note);
#endif
}

}  // namespace

#ifdef _WIN32

void HandleSignals() noexcept
{
    // Windows has neither SIGXFSZ nor SIGPIPE, and a program starts with
    // these two at their defaults.
    (void)std::signal(SIGINT, Note);
    (void)std::signal(SIGBREAK, Note);
}

// A Ctrl-C comes on a thread of its own, where the handler runs; the run
// ends with what it has noted.
int LastInterruption() noexcept
{
    return Interruption();
}

void EndAsInterrupted(int) noexcept
{
    // STATUS_CONTROL_C_EXIT, the status of a console program ended by Ctrl-C.
    std::_Exit(static_cast<int>(0xC000013AU));
}

#else

namespace {

// The signals given a handler, blocked at the end of a run.
sigset_t handled;

void Ignore(int signal) noexcept
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    (void)sigaction(signal, &ignore, nullptr);
}

void NoteUnlessIgnored(int signal) noexcept
{
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
        return;
    // No SA_RESTART: a call that waits returns EINTR, so that a signal ends
    // the wait as well as the run.
    struct sigaction note {};
    note.sa_handler = Note;
    sigemptyset(&note.sa_mask);
    note.sa_flags = 0;
    if (sigaction(signal, &note, nullptr) == 0)
        (void)sigaddset(&handled, signal);
}

}  // namespace

void HandleSignals() noexcept
{
    (void)sigemptyset(&handled);
#ifdef SIGXFSZ
    Ignore(SIGXFSZ);
#endif
    Ignore(SIGPIPE);
    for (const int signal : {
             SIGHUP,
             SIGINT,
             SIGTERM,
             SIGALRM,
             SIGUSR1,
             SIGUSR2,
#ifdef SIGPROF
             SIGPROF,
#endif
#ifdef SIGVTALRM
             SIGVTALRM,
#endif
#ifdef SIGPOLL
             SIGPOLL,
#endif
#ifdef SIGPWR
             SIGPWR,
#endif
#ifdef SIGSTKFLT
             SIGSTKFLT,
#endif
         })
        NoteUnlessIgnored(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        NoteUnlessIgnored(signal);
#endif
}

int LastInterruption() noexcept
{
    (void)sigprocmask(SIG_BLOCK, &handled, nullptr);
    if (const int signal = Interruption())
        return signal;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    for (int signal = 1; signal < NSIG; signal++)
        if (sigismember(&handled, signal) == 1 && sigismember(&pending, signal) == 1)
            return signal;
    return 0;
}

void EndAsInterrupted(int signal) noexcept
{
    struct sigaction restore {};
    restore.sa_handler = SIG_DFL;
    (void)sigaction(signal, &restore, nullptr);
    (void)raise(signal);
    // Where it was blocked at the end of the run, it waits until here.
    sigset_t only;
    (void)sigemptyset(&only);
    (void)sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    // Where the default action of the signal does not end the process.
    std::_Exit(128 + signal);
}

#endif

int Interruption() noexcept
{
    return noted.load(std::memory_order_relaxed);
}
