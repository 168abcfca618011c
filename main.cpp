// bistabil: writes the history of a random ring of 50 cells under the
// majority rule, 100 generations, to FILE.txt in the current folder.
#include <cstdio>
#include <new>

#include "bistabil.h"
#include "history_file.h"
#include "signals.h"

int main()
{
    // From here on, a signal that would end the run mid-row is noted and
    // ends it between two rows, and a failed write is reported instead of
    // killing it. A standard error that is a broken pipe fails quietly.
    HandleSignals();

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
    } catch (const Interrupted&) {
        // A noted signal ended a wait; it ends the run below.
    }
    // A signal noted at any time, even after the last row or in the row
    // whose failure was just reported, ends the run as killed by it; one
    // that comes after this last look is never delivered.
    if (const int signal = LastInterruption())
        EndAsInterrupted(signal);
    return status;
}
