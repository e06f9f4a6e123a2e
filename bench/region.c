/* Region work straight through cairo, for comparison with the same work
 * from Python: "union" adds 10,000 rectangles one at a time to a region,
 * "contains" tests 100,000 points against the result. Prints seconds (best
 * of rounds) of the chosen part. */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { RECTANGLES = 10000, POINTS = 100000, SIZE = 1024 };

#include "stream.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int contains = argc > 2 && strcmp(argv[2], "contains") == 0;
    cairo_rectangle_int_t *rect = malloc(sizeof *rect * RECTANGLES);
    int *point = malloc(sizeof(int) * POINTS * 2);
    for (int i = 0; i < RECTANGLES; i++) {
        rect[i].x = (int)next_coordinate(SIZE);
        rect[i].y = (int)next_coordinate(SIZE);
        rect[i].width = (int)(next_coordinate(SIZE) / 8.0) + 1;
        rect[i].height = (int)(next_coordinate(SIZE) / 8.0) + 1;
    }
    for (int i = 0; i < POINTS * 2; i++)
        point[i] = (int)next_coordinate(SIZE);

    double best = 1e30;
    long inside = 0;
    for (int r = 0; r < rounds; r++) {
        cairo_region_t *region = cairo_region_create();
        double start = now();
        for (int i = 0; i < RECTANGLES; i++)
            cairo_region_union_rectangle(region, &rect[i]);
        if (contains) {
            start = now();
            for (int i = 0; i < POINTS; i++)
                inside += cairo_region_contains_point(region, point[2 * i], point[2 * i + 1]);
        }
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
        cairo_region_destroy(region);
    }
    printf("%.6f\n", best);
    fprintf(stderr, "%ld\n", inside);
    free(rect);
    free(point);
    return 0;
}
