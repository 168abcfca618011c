/* The least a run of bistabil can cost: its file work done with bare system
 * calls and nothing else. FILE.txt is emptied, a random ring of 50 cells is
 * drawn, and 100 times the ring takes one majority step and its row is
 * appended through a file opened for that row alone. No C++ runtime, no
 * checks, no error messages: it writes the same bytes as bistabil and
 * returns 1 at the first failed call. bench/run times bistabil against it. */
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#define CELLS 50
#define GENERATIONS 100
#define ROW (2 * CELLS + 3)

int main(void)
{
    int fd = open("FILE.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || close(fd) != 0)
        return 1;

    int ring[2][CELLS];
    int now = 0;
    srand((unsigned)time(NULL));
    for (int i = 0; i < CELLS; i++)
        ring[now][i] = rand() % 2;

    char row[ROW];
    row[ROW - 3] = ' ';
    row[ROW - 2] = '\n';
    row[ROW - 1] = ' ';
    for (int generation = 0; generation < GENERATIONS; generation++) {
        const int *old = ring[now];
        int *next = ring[1 - now];
        for (int i = 0; i < CELLS; i++) {
            const int votes = old[(i + CELLS - 1) % CELLS] + old[i] + old[(i + 1) % CELLS];
            next[i] = votes >= 2;
            row[2 * i] = (char)('0' + next[i]);
            row[2 * i + 1] = ' ';
        }
        now = 1 - now;
        fd = open("FILE.txt", O_WRONLY | O_CREAT | O_APPEND, 0666);
        if (fd < 0 || write(fd, row, ROW) != ROW || close(fd) != 0)
            return 1;
    }
    return 0;
}
