/* The benchmark scene drawn straight through cairo, for comparison with the
 * same scene drawn from Python. Prints seconds per scene (best of rounds). */
#include <stdio.h>

enum { SEGMENTS = 100000, RECTANGLES = 10000, SIZE = 1024 };

#include "scene.h"

static void paint(cairo_t *cr, const void *data)
{
    scene_paint(cr, data);
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    struct scene s = scene_make(SEGMENTS, RECTANGLES, SIZE);
    printf("%.6f\n", best_on_image(rounds, SIZE, paint, &s));
    scene_free(&s);
    return 0;
}
