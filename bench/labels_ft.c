/* The labels of labels.c in a face FreeType reads from a file, made with
 * cairo_ft_font_face_create_for_ft_face, for comparison with FTFontFace.
 * Prints seconds per picture (best of rounds). */
#include <cairo-ft.h>
#include <cairo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

enum { LABELS = 10000, SIZE = 1024 };

#include "stream.h"

static double *at;
static cairo_font_face_t *face;

/* One picture of the labels; returns its seconds. */
static double draw(void)
{
    char text[32];
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
    cairo_t *cr = cairo_create(surface);
    double start = now();
    cairo_set_font_face(cr, face);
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

static cairo_user_data_key_t face_key;

static void done_face(void *ft_face)
{
    FT_Done_Face(ft_face);
}

/* Arguments: the font file, rounds, and threads drawing one picture each at
 * once (1 by default). Prints the best seconds of a round. */
int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    int rounds = argc > 2 ? atoi(argv[2]) : 3;
    int threads = argc > 3 ? atoi(argv[3]) : 1;
    FT_Library library;
    FT_Face ft_face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &ft_face))
        return 1;
    face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    cairo_font_face_set_user_data(face, &face_key, ft_face, done_face);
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
    cairo_font_face_destroy(face);
    free(at);
    return 0;
}
