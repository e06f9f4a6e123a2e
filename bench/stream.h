/* What the C benchmark programs share with the Python side: the coordinate
 * stream (a 32-bit LCG scaled to the surface) and a monotonic clock. */
#include <time.h>

static unsigned state = 12345u;
static double next_coordinate(int size)
{
    state = state * 1103515245u + 12345u;
    return (double)((state >> 8) % (size * 16)) / 16.0;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}
