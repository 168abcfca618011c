#include "interrupt.h"

#include <csignal>
#include <cstdlib>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t noted = 0;

extern "C" void Note(int signal)
{
    noted = signal;
}

}  // namespace

void CatchInterrupts() noexcept
{
    for (const int signal : {
#ifdef SIGHUP
             SIGHUP,
#endif
             SIGINT, SIGTERM}) {
        // Learning the old action means setting a new one; an ignored
        // signal gets its action back at once.
        if (std::signal(signal, Note) == SIG_IGN)
            (void)std::signal(signal, SIG_IGN);
    }
}

int Interruption() noexcept
{
    return noted;
}

void EndAsInterrupted(int signal) noexcept
{
    (void)std::signal(signal, SIG_DFL);
    (void)std::raise(signal);
    // Where the default action of the signal does not end the process.
    std::_Exit(128 + signal);
}
