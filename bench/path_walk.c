/* Copies a path of PATH_ELEMENTS elements and walks every element, the C
 * counterpart of copying and iterating a path from Python. Prints seconds. */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Builds a path of alternating moves and lines once, then times each round of copying it out of
   cairo, summing over its elements and destroying the copy. The path stays in the context, so each
   round copies the same data. */
enum { PATH_ELEMENTS = 100000 };

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t *cr = cairo_create(surface);
    for (int i = 0; i < PATH_ELEMENTS / 2; i++) {
        cairo_move_to(cr, i % 64, i % 32);
        cairo_line_to(cr, i % 17, i % 29);
    }
    double best = 1e30, sum = 0;
    for (int r = 0; r < rounds; r++) {
        double start = now();
        cairo_path_t *path = cairo_copy_path(cr);
        /* header.length counts the header itself, so a move or line has length 2: the header at i,
           its point at i + 1, the next element at i + 2. */
        for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
            const cairo_path_data_t *d = &path->data[i];
            sum += d->header.type;
            for (int k = 1; k < d->header.length; k++)
                sum += d[k].point.x + d[k].point.y;
        }
        cairo_path_destroy(path);
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
    }
    printf("%.6f\n", best);
    /* Printing the sum makes the walk's result used, so the compiler cannot drop the loop; stderr
       keeps it apart from the time. */
    fprintf(stderr, "checksum %g\n", sum);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
