// bistabil: writes the history of a random ring of 50 cells under the
// majority rule, 100 generations, to FILE.txt in the current folder.
#include <csignal>
#include <cstdio>
#include <new>

#include "bistabil.h"
#include "history_file.h"
#include "interrupt.h"

int main()
{
    // A file-size limit, and a FIFO that nobody reads any more, fail the
    // write (EFBIG, EPIPE) like a full disk once their signals are ignored:
    // the run reports it and leaves whole rows, rather than being killed
    // mid-row without a word. A standard error that is a broken pipe then
    // fails quietly too.
#ifdef SIGXFSZ
    (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
    (void)std::signal(SIGPIPE, SIG_IGN);
#endif
    CatchInterrupts();

    int status = 0;
    try {
        HistoryFile FILE(HistoryFileName);
        bistabil bi;
        bi.Integrate(FILE);
    } catch (const HistoryFileError& e) {
        (void)std::fprintf(stderr, "bistabil: %s\n", e.what());
        status = 1;
    } catch (const std::bad_alloc&) {
        (void)std::fputs("bistabil: out of memory\n", stderr);
        status = 1;
    }
    if (const int signal = Interruption())
        EndAsInterrupted(signal);
    return status;
}
