/* The benchmark document written straight through cairo to memory through a
 * stream callback, for comparison with the same document written from Python
 * to a BytesIO. Prints seconds per document (best of rounds). */
#include <cairo.h>
#include <cairo-pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Builds one set of random triangles, then in each timed round paints that set on each page of a
   PDF that cairo sends piece by piece to write_memory. The callback gathers the pieces in a
   growing buffer that belongs to the round and is freed after the clock stops. Allocating that
   buffer is part of the measured time, and only the fastest round is printed. */
enum { PAGES = 50, PATHS = 1000, SIZE = 600 };

#include "stream.h"

struct memory {
    unsigned char *data;
    size_t length, capacity;
};

static cairo_status_t write_memory(void *closure, const unsigned char *data, unsigned int length)
{
    struct memory *m = closure;
    if (m->length + length > m->capacity) {
        /* The first write starts at 65536 bytes and later growth doubles, so copying stays cheap
           overall: with 60000 bytes held, 10000 more need 70000, and the capacity becomes 131072. */
        size_t capacity = m->capacity ? m->capacity : 65536;
        while (capacity < m->length + length)
            capacity *= 2;
        /* The result goes into a separate pointer because a failed realloc leaves the old block
           allocated and still owned by m->data. */
        unsigned char *grown = realloc(m->data, capacity);
        if (!grown)
            return CAIRO_STATUS_WRITE_ERROR;
        m->data = grown;
        m->capacity = capacity;
    }
    memcpy(m->data + m->length, data, length);
    m->length += length;
    return CAIRO_STATUS_SUCCESS;
}

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    double *points = malloc(sizeof(double) * PATHS * 6);
    for (int i = 0; i < PATHS * 6; i++)
        points[i] = next_coordinate(SIZE);

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        struct memory out = {0};
        double start = now();
        cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(write_memory, &out, SIZE, SIZE);
        cairo_t *cr = cairo_create(surface);
        cairo_set_line_width(cr, 0.5);
        for (int page = 0; page < PAGES; page++) {
            for (int i = 0; i < PATHS; i++) {
                const double *p = points + 6 * i;
                cairo_move_to(cr, p[0], p[1]);
                cairo_line_to(cr, p[2], p[3]);
                cairo_line_to(cr, p[4], p[5]);
                cairo_close_path(cr);
                cairo_set_source_rgba(cr, 0.2, 0.5, 0.8, 0.5);
                cairo_fill_preserve(cr);
                cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
                cairo_stroke(cr);
            }
            cairo_show_page(cr);
        }
        cairo_destroy(cr);
        /* Finishing writes out the rest of the PDF through write_memory, so it must come before
           the clock is read and while out still exists. */
        cairo_surface_finish(surface);
        double elapsed = now() - start;
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || out.length == 0)
            return 1;
        cairo_surface_destroy(surface);
        free(out.data);
        if (elapsed < best)
            best = elapsed;
    }
    printf("%.6f\n", best);
    free(points);
    return 0;
}
