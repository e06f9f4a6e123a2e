// Font faces, scaled fonts and font options.
#pragma once

#include "core/python.hpp"

#include <span>

// Fonts

extern PyTypeObject OstraFontFace_Type;
extern PyTypeObject OstraToyFontFace_Type;
extern PyTypeObject OstraScaledFont_Type;
extern PyTypeObject OstraFontOptions_Type;

// Each takes over the caller's reference (or the handle) in every outcome.
PyObject *OstraFontFace_FromFontFace(cairo_font_face_t *font_face);
PyObject *OstraScaledFont_FromScaledFont(cairo_scaled_font_t *scaled_font);
PyObject *OstraFontOptions_FromFontOptions(cairo_font_options_t *font_options);
// Surface's get_font_options, joined into its table by surface.cpp.
std::span<const PyMethodDef> surface_font_options_methods();
