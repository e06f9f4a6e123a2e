/* The scene, its segments cut to a sixteenth so that replay does not drown
 * the recording, recorded on an unbounded recording surface, then replayed
 * at scale 2 onto an image, straight through cairo. Prints the best seconds
 * of the phase named by argv[2], "record" or "replay"; "record-only" records
 * without replaying, for instruction counts. */
#include <stdio.h>
#include <string.h>

enum { SEGMENTS = 90000, RECTANGLES = 10000, SIZE = 512 };

#include "scene.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 3;
    int replay = argc > 2 && strcmp(argv[2], "replay") == 0;
    int record_only = argc > 2 && strcmp(argv[2], "record-only") == 0;
    struct scene s = scene_make(SEGMENTS, RECTANGLES, SIZE);
    scene_shorten(&s, 16);

    double best = 1e30;
    for (int r = 0; r < rounds; r++) {
        double start = now();
        cairo_surface_t *recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, NULL);
        cairo_t *cr = cairo_create(recording);
        scene_paint(cr, &s);
        cairo_destroy(cr);
        double recorded = now();
        if (record_only) {
            if (recorded - start < best)
                best = recorded - start;
            cairo_surface_destroy(recording);
            continue;
        }

        cairo_surface_t *image =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * SIZE, 2 * SIZE);
        cr = cairo_create(image);
        double replay_start = now();
        cairo_scale(cr, 2, 2);
        cairo_set_source_surface(cr, recording, 0, 0);
        cairo_paint(cr);
        cairo_surface_flush(image);
        double elapsed = replay ? now() - replay_start : recorded - start;
        if (elapsed < best)
            best = elapsed;
        cairo_destroy(cr);
        cairo_surface_destroy(image);
        cairo_surface_destroy(recording);
    }
    printf("%.6f\n", best);
    scene_free(&s);
    return 0;
}
