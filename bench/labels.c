/* Short labels drawn straight through cairo, for comparison with the same
 * labels drawn from Python. Prints seconds per picture (best of rounds). */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { LABELS = 10000, SIZE = 1024 };

/* The same stream as the Python side: a 32-bit LCG scaled to the surface. */
static unsigned state = 12345u;
static double next_coordinate(void)
{
    state = state * 1103515245u + 12345u;
    return (double)((state >> 8) % (SIZE * 16)) / 16.0;
}

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    double *at = malloc(sizeof(double) * LABELS * 2);
    for (int i = 0; i < LABELS * 2; i++)
        at[i] = next_coordinate();
    char text[32];
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
        cairo_t *cr = cairo_create(surface);
        double start = now();
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                               CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 11);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.3);
        for (int i = 0; i < LABELS; i++) {
            snprintf(text, sizeof text, "label %d", i % 100);
            cairo_move_to(cr, at[2 * i], at[2 * i + 1]);
            cairo_show_text(cr, text);
        }
        cairo_surface_flush(surface);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    printf("%.6f\n", best);
    free(at);
    return 0;
}
