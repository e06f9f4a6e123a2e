/* The labels of labels.c in a face FreeType reads from a file, made with
 * cairo_ft_font_face_create_for_ft_face, for comparison with FTFontFace.
 * Prints seconds per picture (best of rounds). */
#include <cairo-ft.h>

#include "labels.h"

static cairo_font_face_t *face;
static cairo_user_data_key_t face_key;

static void choose_face(cairo_t *cr)
{
    cairo_set_font_face(cr, face);
}

static void done_face(void *ft_face)
{
    FT_Done_Face(ft_face);
}

/* Arguments: the font file, rounds, and threads drawing one picture each at
 * once (1 by default). */
int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    FT_Library library;
    FT_Face ft_face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &ft_face))
        return 1;
    face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    cairo_font_face_set_user_data(face, &face_key, ft_face, done_face);
    run_labels(argc > 2 ? atoi(argv[2]) : 3, argc > 3 ? atoi(argv[3]) : 1);
    cairo_font_face_destroy(face);
    return 0;
}
