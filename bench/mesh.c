/* A mesh straight through cairo, for comparison with the same work from
 * Python: a GRID x GRID mesh of square patches with colours from the
 * coordinate stream is built and painted onto a SIZE x SIZE image. Prints
 * seconds (best of rounds). */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>

enum { GRID = 32, SIZE = 1024 };

#include "stream.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    double *colour = malloc(sizeof(double) * GRID * GRID * 12);
    for (int i = 0; i < GRID * GRID * 12; i++)
        colour[i] = next_coordinate(SIZE) / SIZE;
    const double side = (double)SIZE / GRID;
    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, SIZE, SIZE);
        cairo_t *ctx = cairo_create(surface);
        double start = now();
        cairo_pattern_t *mesh = cairo_pattern_create_mesh();
        const double *c = colour;
        for (int row = 0; row < GRID; row++) {
            for (int col = 0; col < GRID; col++) {
                double x = col * side, y = row * side;
                cairo_mesh_pattern_begin_patch(mesh);
                cairo_mesh_pattern_move_to(mesh, x, y);
                cairo_mesh_pattern_line_to(mesh, x + side, y);
                cairo_mesh_pattern_line_to(mesh, x + side, y + side);
                cairo_mesh_pattern_line_to(mesh, x, y + side);
                for (int corner = 0; corner < 4; corner++, c += 3)
                    cairo_mesh_pattern_set_corner_color_rgb(mesh, corner, c[0], c[1], c[2]);
                cairo_mesh_pattern_end_patch(mesh);
            }
        }
        cairo_set_source(ctx, mesh);
        cairo_paint(ctx);
        cairo_surface_flush(surface);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_pattern_destroy(mesh);
        cairo_destroy(ctx);
        cairo_surface_destroy(surface);
    }
    printf("%.6f\n", best);
    free(colour);
    return 0;
}
