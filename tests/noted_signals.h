// The signals the program notes, and ends a run with between two rows: each
// one whose default action ends a process without a core dump.
#ifndef BISTABIL_TESTS_NOTED_SIGNALS_H
#define BISTABIL_TESTS_NOTED_SIGNALS_H

#include <csignal>
#include <vector>

inline std::vector<int> NotedSignals()
{
#ifdef _WIN32
    return {SIGINT, SIGBREAK};
#else
    std::vector<int> noted = {SIGHUP, SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF, SIGVTALRM};
#ifdef SIGPOLL
    noted.push_back(SIGPOLL);
#endif
#ifdef SIGPWR
    noted.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    noted.push_back(SIGSTKFLT);
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
        noted.push_back(signal);
#endif
    return noted;
#endif
}

#endif
