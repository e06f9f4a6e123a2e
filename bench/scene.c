/* The benchmark scene drawn straight through cairo, for comparison with the
 * same scene drawn from Python. Prints seconds per scene (best of rounds). */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>

enum { SEGMENTS = 100000, RECTANGLES = 10000, SIZE = 1024 };

#include "stream.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    double *seg = malloc(sizeof(double) * SEGMENTS * 4);
    double *rect = malloc(sizeof(double) * RECTANGLES * 4);
    for (int i = 0; i < SEGMENTS * 4; i++)
        seg[i] = next_coordinate(SIZE);
    for (int i = 0; i < RECTANGLES * 4; i++)
        rect[i] = next_coordinate(SIZE) / (i % 4 >= 2 ? 8.0 : 1.0);

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
        cairo_t *cr = cairo_create(surface);
        double start = now();
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_set_line_width(cr, 1.5);
        for (int i = 0; i < SEGMENTS; i++) {
            cairo_move_to(cr, seg[4 * i], seg[4 * i + 1]);
            cairo_line_to(cr, seg[4 * i + 2], seg[4 * i + 3]);
            cairo_stroke(cr);
        }
        cairo_set_source_rgba(cr, 0.9, 0.3, 0.1, 0.5);
        for (int i = 0; i < RECTANGLES; i++) {
            cairo_rectangle(cr, rect[4 * i], rect[4 * i + 1], rect[4 * i + 2], rect[4 * i + 3]);
            cairo_fill(cr);
        }
        cairo_surface_flush(surface);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    printf("%.6f\n", best);
    free(seg);
    free(rect);
    return 0;
}
