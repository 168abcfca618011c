// bistabil: writes the history of a random ring of 50 cells under the
// majority rule, 100 generations, to FILE.txt in the current folder.
#include <cstdio>
#include <new>

#include "bistabil.h"

int main()
{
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
