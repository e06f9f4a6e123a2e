// Font faces, scaled fonts and font options.
#pragma once

#include "core/python.hpp"

#include <span>

// Fonts

extern PyTypeObject OstraFontFace_Type;
extern PyTypeObject OstraToyFontFace_Type;
#if OSTRA_HAS_FREETYPE
extern PyTypeObject OstraFTFontFace_Type;
#endif
extern PyTypeObject OstraUserFontFace_Type;
extern PyTypeObject OstraScaledFont_Type;
extern PyTypeObject OstraFontOptions_Type;

// Each takes over the caller's reference (or the handle) in every outcome.
PyObject *OstraFontFace_FromFontFace(cairo_font_face_t *font_face);
PyObject *OstraScaledFont_FromScaledFont(cairo_scaled_font_t *scaled_font);
PyObject *OstraFontOptions_FromFontOptions(cairo_font_options_t *font_options);
// Surface's get_font_options, joined into its table by surface.cpp.
std::span<const PyMethodDef> surface_font_options_methods();

// True for a user font face made by UserFontFace: only those have the
// callables its methods read; the factory wraps others as plain FontFace.
bool user_font_made_here(cairo_font_face_t *face);

// True, with RuntimeError set, when a user font's callback runs on this
// thread and face is a user font's: cairo keeps the scaled font it is
// drawing locked, so measuring or drawing with a user font there could wait
// for itself. Cheap when no callback runs.
bool user_font_refused_here(cairo_font_face_t *face);
// True, with RuntimeError set, inside a callback from cairo other than a
// user font's: cairo may keep a scaled font's glyph cache frozen around it
// (writing glyphs as script or into a document, drawing glyphs with a
// raster source), and a glyph lookup on that font there thaws it under
// cairo's feet. Cheap when no callback runs.
bool glyphs_refused_in_callback();

// Held by whoever may make a scaled font of face: for a user font, no other
// thread makes one meanwhile. cairo's placeholder for a user font's scaled
// font being made breaks when two threads make the same one: a thread it
// wakes may find neither and make it again, and two placeholders of one key
// then lock each other. Wait for it only with the thread state detached.
class ScaledFontMaking {
public:
    explicit ScaledFontMaking(cairo_font_face_t *face);
    ScaledFontMaking(const ScaledFontMaking &) = delete;
    ScaledFontMaking &operator=(const ScaledFontMaking &) = delete;
    ~ScaledFontMaking();

private:
    bool alone_;
};
