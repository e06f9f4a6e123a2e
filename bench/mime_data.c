/* Attaches MIME_ROUNDS blocks of encoded data to an image in turn and reads
 * each back, the C counterpart of set_mime_data and get_mime_data from
 * Python. Prints the best seconds of the given number of runs. */
#include <cairo.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { MIME_ROUNDS = 100000, MIME_BYTES = 65536 };

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static int released;

static void release(void *closure)
{
    (void) closure;
    released++;
}

int main(int argc, char **argv)
{
    int runs = argc > 1 ? atoi(argv[1]) : 5;
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
    unsigned char *blocks[2] = {malloc(MIME_BYTES), malloc(MIME_BYTES)};
    memset(blocks[0], 1, MIME_BYTES);
    memset(blocks[1], 2, MIME_BYTES);
    double best = 1e30;
    unsigned long total = 0;
    for (int r = 0; r < runs; r++) {
        double start = now();
        for (int i = 0; i < MIME_ROUNDS; i++) {
            const unsigned char *data;
            unsigned long length;
            cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_PNG, blocks[i & 1], MIME_BYTES,
                                        release, blocks[i & 1]);
            cairo_surface_get_mime_data(surface, CAIRO_MIME_TYPE_PNG, &data, &length);
            total += length;
        }
        double elapsed = now() - start;
        if (elapsed < best)
            best = elapsed;
    }
    printf("%.6f\n", best);
    fprintf(stderr, "checksum %lu %d\n", total, released);
    cairo_surface_destroy(surface);
    free(blocks[0]);
    free(blocks[1]);
    return 0;
}
