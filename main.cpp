// bistabil: writes the history of a random ring of 50 cells under the
// majority rule, 100 generations, to FILE.txt in the current folder.
#include <csignal>
#include <cstdio>
#include <new>

#include "bistabil.h"

int main()
{
#ifdef SIGXFSZ
    // A file-size limit is a failed write like a full disk: with its signal
    // ignored, the write that would pass the limit fails (EFBIG), and the
    // run reports it and leaves whole rows, rather than being killed
    // mid-row without a word.
    (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        EmptyFile(HistoryFile);
        bistabil bi;
        bi.Integrate();
    } catch (const WriteError& e) {
        (void)std::fprintf(stderr, "bistabil: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        (void)std::fputs("bistabil: out of memory\n", stderr);
        return 1;
    }
    return 0;
}
