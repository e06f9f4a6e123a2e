// The table of type objects and factories other native modules reach
// through the capsule "cairo.CAPI".
#include "core/python.hpp"
#include "context/context.hpp"
#include "core/status.hpp"
#include "fonts/fonts.hpp"
#include "module/native_interface.hpp"
#include "patterns/pattern.hpp"
#include "surfaces/surface.hpp"
#include "values/matrix.hpp"
#include "values/path.hpp"
#include "values/region.hpp"

#include <cstddef>

namespace {

// The slot Check_Status: 0 to go on; 1 with an exception set, also when one
// was already set.
int check_status(cairo_status_t status)
{
    return raise_status_or_pending(status) ? 1 : 0;
}

const Ostra_CAPI CAPI = {
    &OstraContext_Type,
    OstraContext_FromContext,
    &OstraFontFace_Type,
    &OstraToyFontFace_Type,
    OstraFontFace_FromFontFace,
    &OstraFontOptions_Type,
    OstraFontOptions_FromFontOptions,
    &OstraMatrix_Type,
    OstraMatrix_FromMatrix,
    &OstraPath_Type,
    OstraPath_FromPath,
    &OstraPattern_Type,
    &OstraSolidPattern_Type,
    &OstraSurfacePattern_Type,
    &OstraGradient_Type,
    &OstraLinearGradient_Type,
    &OstraRadialGradient_Type,
    OstraPattern_FromPattern,
    &OstraScaledFont_Type,
    OstraScaledFont_FromScaledFont,
    &OstraSurface_Type,
    &OstraImageSurface_Type,
    // A back-end the build leaves out has a null slot.
#if OSTRA_HAS_PDF
    &OstraPDFSurface_Type,
#else
    nullptr,
#endif
#if OSTRA_HAS_PS
    &OstraPSSurface_Type,
#else
    nullptr,
#endif
#if OSTRA_HAS_SVG
    &OstraSVGSurface_Type,
#else
    nullptr,
#endif
    nullptr,
    nullptr,
#if OSTRA_HAS_XCB
    &OstraXCBSurface_Type,
#else
    nullptr,
#endif
#if OSTRA_HAS_XLIB
    &OstraXlibSurface_Type,
#else
    nullptr,
#endif
    OstraSurface_FromSurface,
    check_status,
    &OstraRectangleInt_Type,
    OstraRectangleInt_FromRectangleInt,
    &OstraRegion_Type,
    OstraRegion_FromRegion,
    &OstraRecordingSurface_Type,
};

// Consumers index the table by slot: it must stay 36 plain pointers.
static_assert(sizeof(Ostra_CAPI) == 36 * sizeof(void *));
static_assert(offsetof(Ostra_CAPI, Surface_FromSurface) == 29 * sizeof(void *));
static_assert(offsetof(Ostra_CAPI, RecordingSurface_Type) == 35 * sizeof(void *));

} // namespace

int add_native_interface(PyObject *module)
{
    return PyModule_Add(module, "CAPI",
                        PyCapsule_New(const_cast<Ostra_CAPI *>(&CAPI), "cairo.CAPI", nullptr));
}
