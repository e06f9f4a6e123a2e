// cairo.FTFontFace: a typeface read by FreeType from a file or from bytes.
//
// Each face has a FreeType library of its own, so no FreeType object is
// shared with another face. The library, the face and the font data live in
// a record that cairo's user data destroys with the font face (cairo's
// documented idiom for faces made with cairo_ft_font_face_create_for_ft_face).
// cairo locks the FreeType face itself whenever it uses it; the getters read
// it through cairo_ft_scaled_font_lock_face, which takes the same lock.
#include "core/python.hpp"
#include "core/args.hpp"
#include "core/buffers.hpp"
#include "core/owners.hpp"
#include "core/status.hpp"
#include "core/types.hpp"
#include "fonts/fonts.hpp"
#include "holding/locks.hpp"
#include "holding/thread_state.hpp"

#include <cairo-ft.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The font data when read from a bytes-like object; exported (so that
    // it cannot be resized) until the face goes.
    bool has_data = false;
    Py_buffer data{};
};

cairo_user_data_key_t freetype_face_key;

void freetype_face_free(FreeTypeFace *record)
{
    if (record->face)
        FT_Done_Face(record->face);
    if (record->library)
        FT_Done_FreeType(record->library);
    // At exit the data stays exported: no thread state can be attached.
    if (record->has_data && !Py_IsFinalizing()) {
        CallbackScope scope;
        release_buffer(&record->data);
    }
    delete record;
}

void freetype_face_destroy(void *data)
{
    freetype_face_free(static_cast<FreeTypeFace *>(data));
}

struct FreeTypeFaceFree {
    void operator()(FreeTypeFace *record) const { freetype_face_free(record); }
};
using FreeTypeFaceOwner = std::unique_ptr<FreeTypeFace, FreeTypeFaceFree>;

// The load flags cairo is given: FreeType's FT_LOAD_* bits that only choose
// how outlines are hinted, scaled and coloured. The others (metrics only,
// no recursion, no scaling, ...) leave cairo with glyph images it does not
// expect.
constexpr long allowed_load_flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_VERTICAL_LAYOUT |
                                    FT_LOAD_FORCE_AUTOHINT | FT_LOAD_PEDANTIC | FT_LOAD_NO_AUTOHINT |
                                    FT_LOAD_COLOR | FT_LOAD_TARGET_(15);

// Opens the file only to raise what the system says about it: FreeType
// reports every failure to read a file with one code.
bool file_readable(const char *path, PyObject *name)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        return false;
    }
    close(fd);
    return true;
}

PyObject *ft_font_face_new(PyTypeObject *, PyObject *args, PyObject *kwargs)
{
    static const char *const keywords[] = {"file", "index", "load_flags", nullptr};
    PyObject *file;
    long index = 0;
    long load_flags = 0;
    if (!parse_tuple_keywords(args, kwargs, "O|ll:FTFontFace.__new__", keywords, &file, &index,
                              &load_flags))
        return nullptr;
    if (index < 0) {
        PyErr_SetString(PyExc_ValueError, "index must not be negative");
        return nullptr;
    }
    if (load_flags & ~allowed_load_flags) {
        PyErr_Format(PyExc_ValueError, "load_flags 0x%lx are not among the FreeType load flags "
                     "that choose hinting, bitmaps, layout and colour (0x%lx)",
                     load_flags & ~allowed_load_flags, allowed_load_flags);
        return nullptr;
    }
    FreeTypeFaceOwner record(new (std::nothrow) FreeTypeFace);
    if (!record)
        return PyErr_NoMemory();
    // A str or path-like object names a file; any other buffer holds the font.
    Ref path_object;
    if (PyUnicode_Check(file) || PyObject_HasAttrString(file, "__fspath__") ||
        !PyObject_CheckBuffer(file)) {
        Ref fspath(PyOS_FSPath(file));
        if (!fspath)
            return nullptr;
        PyObject *encoded = nullptr;
        if (!PyUnicode_FSConverter(fspath.get(), &encoded))
            return nullptr;
        path_object = Ref(encoded);
    } else {
        if (acquire_buffer(file, &record->data, PyBUF_SIMPLE) < 0)
            return nullptr;
        record->has_data = true;
    }
    const char *path = path_object ? PyBytes_AS_STRING(path_object.get()) : nullptr;
    if (path && !file_readable(path, file))
        return nullptr;
    FT_Error error = without_thread_state([&] {
        FT_Error e = FT_Init_FreeType(&record->library);
        if (e)
            return e;
        if (path)
            return FT_New_Face(record->library, path, index, &record->face);
        return FT_New_Memory_Face(record->library, static_cast<const FT_Byte *>(record->data.buf),
                                  static_cast<FT_Long>(record->data.len), index, &record->face);
    });
    if (error) {
        raise_status(CAIRO_STATUS_FREETYPE_ERROR);
        return nullptr;
    }
    FontFaceHandle face(cairo_ft_font_face_create_for_ft_face(record->face, static_cast<int>(load_flags)));
    if (raise_if_failed(cairo_font_face_status(face.get())))
        return nullptr;
    cairo_status_t status =
        cairo_font_face_set_user_data(face.get(), &freetype_face_key, record.get(), freetype_face_destroy);
    if (raise_if_failed(status))
        return nullptr;
    record.release();
    return OstraFontFace_FromFontFace(face.release());
}

// Runs read(ft_face) on the FreeType face of any FreeType font face, locked
// the way cairo locks it; false with an exception set when it cannot be.
template <typename F>
bool with_freetype_face(PyObject *self, F &&read)
{
    cairo_font_face_t *font_face = reinterpret_cast<OstraFontFace *>(self)->font_face;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (!with_held(font_face, [&](cairo_font_face_t *face) {
            without_thread_state([&] {
                cairo_matrix_t identity;
                cairo_matrix_init_identity(&identity);
                FontOptionsHandle options(cairo_font_options_create());
                ScaledFontHandle scaled(cairo_scaled_font_create(face, &identity, &identity, options.get()));
                status = cairo_scaled_font_status(scaled.get());
                if (status != CAIRO_STATUS_SUCCESS)
                    return;
                FT_Face ft_face = cairo_ft_scaled_font_lock_face(scaled.get());
                if (!ft_face) {
                    status = CAIRO_STATUS_FREETYPE_ERROR;
                    return;
                }
                read(ft_face);
                cairo_ft_scaled_font_unlock_face(scaled.get());
            });
        }))
        return false;
    return !raise_if_failed(status);
}

// FreeType's names are ASCII in practice; anything else is replaced.
PyObject *name_or_none(const char *name)
{
    if (!name)
        Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(name, static_cast<Py_ssize_t>(strlen(name)), "replace");
}

template <FT_String *FT_FaceRec::*Name>
PyObject *ft_get_name(PyObject *self, PyObject *)
{
    // Copied while locked: the face may go once it is unlocked.
    std::string name;
    bool present = false;
    if (!with_freetype_face(self, [&](FT_Face face) {
            present = face->*Name != nullptr;
            if (present)
                name = face->*Name;
        }))
        return nullptr;
    return name_or_none(present ? name.c_str() : nullptr);
}

template <FT_Long FT_FaceRec::*Count>
PyObject *ft_get_count(PyObject *self, PyObject *)
{
    FT_Long count = 0;
    if (!with_freetype_face(self, [&](FT_Face face) { count = face->*Count; }))
        return nullptr;
    return PyLong_FromLong(count);
}

PyMethodDef ft_font_face_methods[] = {
    {"get_family_name", ft_get_name<&FT_FaceRec::family_name>, METH_NOARGS,
     "get_family_name($self, /)\n--\n\nThe family name FreeType reads from the font."},
    {"get_style_name", ft_get_name<&FT_FaceRec::style_name>, METH_NOARGS,
     "get_style_name($self, /)\n--\n\nThe style name FreeType reads from the font."},
    {"get_num_faces", ft_get_count<&FT_FaceRec::num_faces>, METH_NOARGS,
     "get_num_faces($self, /)\n--\n\nThe number of faces in the font's file or data."},
    {"get_num_glyphs", ft_get_count<&FT_FaceRec::num_glyphs>, METH_NOARGS,
     "get_num_glyphs($self, /)\n--\n\nThe number of glyphs in this face."},
    method_table_end,
};

} // namespace

PyTypeObject OstraFTFontFace_Type = [] {
    PyTypeObject t = static_type<OstraFontFace>("cairo.FTFontFace");
    t.tp_base = &OstraFontFace_Type;
    t.tp_doc = "FTFontFace(file, index=0, load_flags=0)\n--\n\n"
               "A font face read by FreeType from a font file's path or from bytes holding the font.";
    t.tp_methods = ft_font_face_methods;
    t.tp_new = ft_font_face_new;
    return t;
}();
