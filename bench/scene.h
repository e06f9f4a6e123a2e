/* The benchmark scene shared by the C programs: its coordinates from the
 * stream of stream.h and its strokes and fills, as bench/run.py draws them. */
#include <cairo.h>
#include <stdlib.h>

#include "stream.h"

struct scene {
    int segments, rectangles;
    double *seg, *rect;
};

static struct scene scene_make(int segments, int rectangles, int size)
{
    struct scene s = {segments, rectangles, malloc(sizeof(double) * segments * 4),
                      malloc(sizeof(double) * rectangles * 4)};
    for (int i = 0; i < segments * 4; i++)
        s.seg[i] = next_coordinate(size);
    for (int i = 0; i < rectangles * 4; i++)
        s.rect[i] = next_coordinate(size) / (i % 4 >= 2 ? 8.0 : 1.0);
    return s;
}

static void scene_free(struct scene *s)
{
    free(s->seg);
    free(s->rect);
}

/* Cuts every segment to its first 1/divisor. */
static void scene_shorten(struct scene *s, double divisor)
{
    for (int i = 0; i < s->segments; i++) {
        double *seg = s->seg + 4 * i;
        seg[2] = seg[0] + (seg[2] - seg[0]) / divisor;
        seg[3] = seg[1] + (seg[3] - seg[1]) / divisor;
    }
}

static void scene_paint(cairo_t *cr, const struct scene *s)
{
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
    cairo_set_line_width(cr, 1.5);
    for (int i = 0; i < s->segments; i++) {
        cairo_move_to(cr, s->seg[4 * i], s->seg[4 * i + 1]);
        cairo_line_to(cr, s->seg[4 * i + 2], s->seg[4 * i + 3]);
        cairo_stroke(cr);
    }
    cairo_set_source_rgba(cr, 0.9, 0.3, 0.1, 0.5);
    for (int i = 0; i < s->rectangles; i++) {
        cairo_rectangle(cr, s->rect[4 * i], s->rect[4 * i + 1], s->rect[4 * i + 2],
                        s->rect[4 * i + 3]);
        cairo_fill(cr);
    }
}

/* Best seconds, over rounds, of paint(cr, data) and the flush on a fresh
 * size by size image each round. */
static double best_on_image(int rounds, int size, void (*paint)(cairo_t *, const void *),
                            const void *data)
{
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
        cairo_t *cr = cairo_create(surface);
        double start = now();
        paint(cr, data);
        cairo_surface_flush(surface);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    return best;
}
