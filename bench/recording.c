/* A scene recorded on an unbounded recording surface, then replayed at
 * scale 2 onto an image, straight through cairo. Prints the best seconds of
 * the phase named by argv[2], "record" or "replay". */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { SEGMENTS = 20000, RECTANGLES = 2000, SIZE = 512 };

#include "stream.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int replay = argc > 2 && strcmp(argv[2], "replay") == 0;
    double *seg = malloc(sizeof(double) * SEGMENTS * 4);
    double *rect = malloc(sizeof(double) * RECTANGLES * 4);
    for (int i = 0; i < SEGMENTS * 4; i++)
        seg[i] = next_coordinate(SIZE);
    for (int i = 0; i < RECTANGLES * 4; i++)
        rect[i] = next_coordinate(SIZE) / (i % 4 >= 2 ? 8.0 : 1.0);

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        double start = now();
        cairo_surface_t *recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, NULL);
        cairo_t *cr = cairo_create(recording);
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
        cairo_destroy(cr);
        double recorded = now();

        cairo_surface_t *image =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * SIZE, 2 * SIZE);
        cr = cairo_create(image);
        double replay_start = now();
        cairo_scale(cr, 2, 2);
        cairo_set_source_surface(cr, recording, 0, 0);
        cairo_paint(cr);
        cairo_surface_flush(image);
        double elapsed = replay ? now() - replay_start : recorded - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(image);
        cairo_surface_destroy(recording);
    }
    printf("%.6f\n", best);
    free(seg);
    free(rect);
    return 0;
}
