// The signals that stop a run, in-process: each is noted, again after the
// first, an ignored one stays ignored, and the end is that of a program the
// signal ended. Each case runs in a child process of its own, as a note
// cannot be taken back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <signal.h>  // NOLINT(modernize-deprecated-headers): sigprocmask, which <csignal> need not declare
#endif

#include "noted_signals.h"
#include "signals.h"

namespace {

// Whether the system delivers the signal to a handler at all: an emulator
// keeps some real-time signals for itself. The whole-run suite checks
// natively that the program catches every one of them.
volatile std::sig_atomic_t probed = 0;
extern "C" void Probe(int signal)
{
    probed = signal;
}
bool Delivered(int signal)
{
    probed = 0;
    const auto old = std::signal(signal, Probe);
    (void)std::raise(signal);
    (void)std::signal(signal, old);
    return probed == signal;
}

// Exits 0 where every signal raised is noted, each time it comes, and n
// where the n-th one sent ended the process or went unnoted.
[[noreturn]] void RaiseEachTwice()
{
    std::vector<int> sent;
    for (const int signal : NotedSignals())
        if (Delivered(signal))
            sent.push_back(signal);
    HandleSignals();
    int n = 0;
    for (const int signal : sent) {
        for (int time = 0; time < 2; time++) {
            n++;
            (void)std::raise(signal);
            if (Interruption() != signal)
                std::_Exit(n);
        }
    }
    std::_Exit(0);
}

TEST(Signals, EachIsNotedEveryTimeItComes)
{
    EXPECT_EXIT(RaiseEachTwice(), testing::ExitedWithCode(0), "");
}

TEST(Signals, NothingIsNotedBeforeASignalComes)
{
    EXPECT_EXIT(
        {
            HandleSignals();
            std::_Exit(Interruption());
        },
        testing::ExitedWithCode(0), "");
}

TEST(Signals, AnInterruptedRunEndsAsOneTheSignalEnded)
{
#ifdef _WIN32
    // STATUS_CONTROL_C_EXIT, as for a console program that Ctrl-C ended.
    EXPECT_EXIT(EndAsInterrupted(SIGINT), testing::ExitedWithCode(static_cast<int>(0xC000013AU)), "");
#else
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1})
        EXPECT_EXIT(
            {
                HandleSignals();
                EndAsInterrupted(signal);
            },
            testing::KilledBySignal(signal), "")
            << signal;
#endif
}

#ifndef _WIN32
TEST(Signals, OneIgnoredAtStartStaysIgnored)
{
    EXPECT_EXIT(
        {
            (void)std::signal(SIGHUP, SIG_IGN);
            HandleSignals();
            (void)std::raise(SIGHUP);
            std::_Exit(Interruption() == 0 && std::signal(SIGHUP, SIG_IGN) == SIG_IGN ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The end of a run: a signal that came and waits, blocked, still ends it as
// killed by the signal; one that comes after the last look is never
// delivered.
TEST(Signals, OneThatWaitsAtTheEndStillEndsTheRun)
{
    EXPECT_EXIT(
        {
            HandleSignals();
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, SIGUSR1);
            (void)sigprocmask(SIG_BLOCK, &only, nullptr);
            (void)std::raise(SIGUSR1);
            const int last = LastInterruption();
            if (last != SIGUSR1)
                std::_Exit(1);
            EndAsInterrupted(last);
        },
        testing::KilledBySignal(SIGUSR1), "");
}

TEST(Signals, OneThatComesAfterTheLastLookIsNeverDelivered)
{
    EXPECT_EXIT(
        {
            HandleSignals();
            if (LastInterruption() != 0)
                std::_Exit(1);
            (void)std::raise(SIGTERM);
            std::_Exit(Interruption() == 0 ? 0 : 2);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Signals, FileSizeAndBrokenPipeSignalsAreIgnored)
{
    EXPECT_EXIT(
        {
            HandleSignals();
            (void)std::raise(SIGXFSZ);
            (void)std::raise(SIGPIPE);
            std::_Exit(Interruption());
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
