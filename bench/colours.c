/* The short-strokes scene straight through cairo: 20,000 segments cut to a
 * sixteenth, each stroked in its own colour, then 2,000 rectangles, each
 * filled in its own translucent colour. Prints seconds per scene (best of
 * rounds). */
#include <stdio.h>

enum { SEGMENTS = 20000, RECTANGLES = 2000, SIZE = 1024 };

#include "scene.h"

struct coloured {
    struct scene s;
    double *colour;
};

static void paint(cairo_t *cr, const void *data)
{
    const struct coloured *d = data;
    const struct scene *s = &d->s;
    const double *c = d->colour;
    cairo_set_line_width(cr, 1.5);
    for (int i = 0; i < s->segments; i++, c += 3) {
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_move_to(cr, s->seg[4 * i], s->seg[4 * i + 1]);
        cairo_line_to(cr, s->seg[4 * i + 2], s->seg[4 * i + 3]);
        cairo_stroke(cr);
    }
    for (int i = 0; i < s->rectangles; i++, c += 3) {
        cairo_set_source_rgba(cr, c[0], c[1], c[2], 0.5);
        cairo_rectangle(cr, s->rect[4 * i], s->rect[4 * i + 1], s->rect[4 * i + 2],
                        s->rect[4 * i + 3]);
        cairo_fill(cr);
    }
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    struct coloured d = {scene_make(SEGMENTS, RECTANGLES, SIZE), NULL};
    scene_shorten(&d.s, 16);
    d.colour = malloc(sizeof(double) * 3 * (SEGMENTS + RECTANGLES));
    for (int i = 0; i < 3 * (SEGMENTS + RECTANGLES); i++)
        d.colour[i] = next_coordinate(SIZE) / SIZE;
    printf("%.6f\n", best_on_image(rounds, SIZE, paint, &d));
    free(d.colour);
    scene_free(&d.s);
    return 0;
}
