/* The labels picture shared by labels.c and labels_ft.c: 10,000 short labels
 * at positions from the stream of stream.h, in the face the includer's
 * choose_face sets, drawn on a number of threads at once. */
#include <cairo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

#include "stream.h"

enum { LABELS = 10000, SIZE = 1024 };

static void choose_face(cairo_t *cr);

static double *at;

/* One picture of the labels; returns its seconds. */
static double draw(void)
{
    char text[32];
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
    cairo_t *cr = cairo_create(surface);
    double start = now();
    choose_face(cr);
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

/* Prints the best seconds of a round of `threads` pictures drawn at once. */
static void run_labels(int rounds, int threads)
{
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
}
