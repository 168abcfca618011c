/* The ring and the row that both floors share: 50 cells drawn with rand()
 * after srand(time(NULL)), as bistabil draws them, one majority step at a
 * time, each laid out as bistabil lays out a row. */
#ifndef FLOOR_RING_H
#define FLOOR_RING_H

#include <stdlib.h>
#include <time.h>

#define CELLS 50
#define GENERATIONS 100
#define ROW (2 * CELLS + 3)

struct ring {
    int cells[2][CELLS];
    int now;
    char row[ROW];
};

static void draw(struct ring* ring)
{
    ring->now = 0;
    srand((unsigned)time(NULL));
    for (int i = 0; i < CELLS; i++)
        ring->cells[0][i] = rand() % 2;
    ring->row[ROW - 3] = ' ';
    ring->row[ROW - 2] = '\n';
    ring->row[ROW - 1] = ' ';
}

/* One step of the whole ring, laid out in ring->row. */
static void step(struct ring* ring)
{
    const int* old = ring->cells[ring->now];
    int* next = ring->cells[1 - ring->now];
    for (int i = 0; i < CELLS; i++) {
        const int votes = old[(i + CELLS - 1) % CELLS] + old[i] + old[(i + 1) % CELLS];
        next[i] = votes >= 2;
        ring->row[2 * i] = (char)('0' + next[i]);
        ring->row[2 * i + 1] = ' ';
    }
    ring->now = 1 - ring->now;
}

#endif
