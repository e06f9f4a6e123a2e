/* Short labels drawn straight through cairo, for comparison with the same
 * labels drawn from Python. Prints seconds per picture (best of rounds). */
#include <cairo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { LABELS = 10000, SIZE = 1024 };

#include "stream.h"

static double *at;

/* One picture of the labels; returns its seconds. */
static double draw(void)
{
    char text[32];
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
    cairo_t *cr = cairo_create(surface);
    double start = now();
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.3);
    for (int i = 0; i < LABELS; i++) {
        snprintf(text, sizeof text, "label %d", i % 100);
        cairo_move_to(cr, at[2 * i], at[2 * i + 1]);
        cairo_show_text(cr, text);
    }
    cairo_surface_flush(surface);
    double elapsed = now() - start;
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return elapsed;
}

static void *draw_thread(void *unused)
{
    (void)unused;
    draw();
    return NULL;
}

/* Arguments: rounds, and threads drawing one picture each at once (1 by
 * default). Prints the best seconds of a round. */
int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int threads = argc > 2 ? atoi(argv[2]) : 1;
    at = malloc(sizeof(double) * LABELS * 2);
    for (int i = 0; i < LABELS * 2; i++)
        at[i] = next_coordinate(SIZE);
    pthread_t workers[64];
    if (threads > 64)
        threads = 64;
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        double start = now();
        if (threads == 1) {
            double elapsed = draw();
            start = now() - elapsed;
        } else {
            for (int t = 0; t < threads; t++)
                pthread_create(&workers[t], NULL, draw_thread, NULL);
            for (int t = 0; t < threads; t++)
                pthread_join(workers[t], NULL);
        }
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
    }
    printf("%.6f\n", best);
    free(at);
    return 0;
}
