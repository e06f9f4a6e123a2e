/* The benchmark scene drawn straight through cairo, for comparison with the
 * same scene drawn from Python. Prints seconds per scene (best of rounds). */
#include <stdio.h>

enum { SEGMENTS = 100000, RECTANGLES = 10000, SIZE = 1024 };

#include "scene.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    struct scene s = scene_make(SEGMENTS, RECTANGLES, SIZE);

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
        cairo_t *cr = cairo_create(surface);
        double start = now();
        scene_paint(cr, &s);
        cairo_surface_flush(surface);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    printf("%.6f\n", best);
    scene_free(&s);
    return 0;
}
