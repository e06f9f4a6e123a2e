// Owners of references: Python objects, cairo objects, PyMem blocks.
#pragma once

#include "core/python.hpp"

#include <memory>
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

// An owned reference to a cairo object, released with its destroy function.
template <typename T, void (*Destroy)(T *)>
class CairoHandle {
public:
    CairoHandle() = default;
    explicit CairoHandle(T *owned) : handle_(owned) {}
    CairoHandle(const CairoHandle &) = delete;
    CairoHandle &operator=(const CairoHandle &) = delete;
    CairoHandle(CairoHandle &&other) noexcept : handle_(other.release()) {}
    CairoHandle &operator=(CairoHandle &&other) noexcept
    {
        if (T *old = std::exchange(handle_, other.release()))
            Destroy(old);
        return *this;
    }
    ~CairoHandle()
    {
        if (handle_)
            Destroy(handle_);
    }

    T *get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    T *release() { return std::exchange(handle_, nullptr); }

private:
    T *handle_ = nullptr;
};

using SurfaceHandle = CairoHandle<cairo_surface_t, cairo_surface_destroy>;
using ContextHandle = CairoHandle<cairo_t, cairo_destroy>;
using PatternHandle = CairoHandle<cairo_pattern_t, cairo_pattern_destroy>;
using PathHandle = CairoHandle<cairo_path_t, cairo_path_destroy>;
using RegionHandle = CairoHandle<cairo_region_t, cairo_region_destroy>;
using FontFaceHandle = CairoHandle<cairo_font_face_t, cairo_font_face_destroy>;
using ScaledFontHandle = CairoHandle<cairo_scaled_font_t, cairo_scaled_font_destroy>;
using FontOptionsHandle = CairoHandle<cairo_font_options_t, cairo_font_options_destroy>;
using DeviceHandle = CairoHandle<cairo_device_t, cairo_device_destroy>;

struct PyMemFree {
    void operator()(void *p) const { PyMem_Free(p); }
};
// An array allocated with PyMem_Malloc or PyMem_Calloc.
template <typename T>
using PyMemBuffer = std::unique_ptr<T[], PyMemFree>;

// Owns the block a path converter stores.
class FsPath {
public:
    FsPath() = default;
    FsPath(const FsPath &) = delete;
    FsPath &operator=(const FsPath &) = delete;
    ~FsPath() { PyMem_Free(path_); }

    char **out() { return &path_; }
    const char *get() const { return path_; }

private:
    char *path_ = nullptr;
};
