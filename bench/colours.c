/* The short-strokes scene straight through cairo: 20,000 segments cut to a
 * sixteenth, each stroked in its own colour, then 2,000 rectangles, each
 * filled in its own translucent colour. Prints seconds per scene (best of
 * rounds). */
#include <stdio.h>

enum { SEGMENTS = 20000, RECTANGLES = 2000, SIZE = 1024 };

#include "scene.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    struct scene s = scene_make(SEGMENTS, RECTANGLES, SIZE);
    scene_shorten(&s, 16);
    double *colour = malloc(sizeof(double) * 3 * (SEGMENTS + RECTANGLES));
    for (int i = 0; i < 3 * (SEGMENTS + RECTANGLES); i++)
        colour[i] = next_coordinate(SIZE) / SIZE;

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
        cairo_t *cr = cairo_create(surface);
        double start = now();
        const double *c = colour;
        cairo_set_line_width(cr, 1.5);
        for (int i = 0; i < s.segments; i++, c += 3) {
            cairo_set_source_rgb(cr, c[0], c[1], c[2]);
            cairo_move_to(cr, s.seg[4 * i], s.seg[4 * i + 1]);
            cairo_line_to(cr, s.seg[4 * i + 2], s.seg[4 * i + 3]);
            cairo_stroke(cr);
        }
        for (int i = 0; i < s.rectangles; i++, c += 3) {
            cairo_set_source_rgba(cr, c[0], c[1], c[2], 0.5);
            cairo_rectangle(cr, s.rect[4 * i], s.rect[4 * i + 1], s.rect[4 * i + 2],
                            s.rect[4 * i + 3]);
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
    free(colour);
    scene_free(&s);
    return 0;
}
