/* The least a run of bistabil can cost: its file work done with bare system
 * calls and nothing else. FILE.txt is emptied, a random ring of 50 cells is
 * drawn, and 100 times the ring takes one majority step and its row is
 * appended through a file opened for that row alone. No C++ runtime, no
 * checks, no error messages: it writes the same bytes as bistabil and
 * returns 1 at the first failed call. bench/run times bistabil against it. */
#include <fcntl.h>
#include <unistd.h>

#include "floor_ring.h"

int main(void)
{
    int fd = open("FILE.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || close(fd) != 0)
        return 1;

    struct ring ring;
    draw(&ring);
    for (int generation = 0; generation < GENERATIONS; generation++) {
        step(&ring);
        fd = open("FILE.txt", O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (fd < 0 || write(fd, ring.row, ROW) != ROW || close(fd) != 0)
            return 1;
    }
    return 0;
}
