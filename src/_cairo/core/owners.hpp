// Owners of references: Python objects, cairo objects, PyMem blocks.
#pragma once

#include "core/python.hpp"

#include <cstddef>
#include <utility>

// Ownership

// An owned (strong) reference to a Python object; null means "none".
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject *owned) : obj_(owned) {}
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    Ref(Ref &&other) noexcept : obj_(other.release()) {}
    Ref &operator=(Ref &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    static Ref borrow(PyObject *obj) { return Ref(Py_XNewRef(obj)); }

    PyObject *get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    PyObject *release() { return std::exchange(obj_, nullptr); }
    void reset(PyObject *owned = nullptr) { Py_XDECREF(std::exchange(obj_, owned)); }

private:
    PyObject *obj_ = nullptr;
};

// Owns a pointer until it is released with Release (never called with null):
// cairo objects with their destroy function, PyMem blocks with PyMem_Free.
template <typename T, auto Release>
class Owned {
public:
    Owned() = default;
    explicit Owned(T *owned) : ptr_(owned) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    Owned(Owned &&other) noexcept : ptr_(other.release()) {}
    Owned &operator=(Owned &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    ~Owned() { reset(); }

    T *get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Deduced, so that Owned<void, ...> has no void &.
    auto &operator[](std::size_t index) const { return ptr_[index]; }
    T *release() { return std::exchange(ptr_, nullptr); }
    void reset(T *owned = nullptr)
    {
        if (T *old = std::exchange(ptr_, owned))
            Release(old);
    }
    // Where a converter stores a new pointer; what was owned goes first, so
    // that nothing is overwritten unreleased.
    T **out()
    {
        reset();
        return &ptr_;
    }

private:
    T *ptr_ = nullptr;
};

// A reference to a cairo object, released with its destroy function.
template <typename T, void (*Destroy)(T *)>
using CairoHandle = Owned<T, Destroy>;

using SurfaceHandle = CairoHandle<cairo_surface_t, cairo_surface_destroy>;
using ContextHandle = CairoHandle<cairo_t, cairo_destroy>;
using PatternHandle = CairoHandle<cairo_pattern_t, cairo_pattern_destroy>;
using PathHandle = CairoHandle<cairo_path_t, cairo_path_destroy>;
using RegionHandle = CairoHandle<cairo_region_t, cairo_region_destroy>;
using FontFaceHandle = CairoHandle<cairo_font_face_t, cairo_font_face_destroy>;
using ScaledFontHandle = CairoHandle<cairo_scaled_font_t, cairo_scaled_font_destroy>;
using FontOptionsHandle = CairoHandle<cairo_font_options_t, cairo_font_options_destroy>;
using DeviceHandle = CairoHandle<cairo_device_t, cairo_device_destroy>;
// Arrays cairo allocates or fills.
using GlyphArray = Owned<cairo_glyph_t, cairo_glyph_free>;
using ClusterArray = Owned<cairo_text_cluster_t, cairo_text_cluster_free>;

// An array allocated with PyMem_Malloc or PyMem_Calloc.
template <typename T>
using PyMemBuffer = Owned<T, PyMem_Free>;

// The block a path converter stores, through out().
using FsPath = PyMemBuffer<char>;
