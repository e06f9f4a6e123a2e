/* Short labels drawn straight through cairo, for comparison with the same
 * labels drawn from Python. Prints seconds per picture (best of rounds). */
#include "labels.h"

static void choose_face(cairo_t *cr)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

/* Arguments: rounds, and threads drawing one picture each at once (1 by
 * default). */
int main(int argc, char **argv)
{
    run_labels(argc > 1 ? atoi(argv[1]) : 3, argc > 2 ? atoi(argv[2]) : 1);
    return 0;
}
