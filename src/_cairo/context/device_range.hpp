// The coordinates cairo can keep in a path.
#pragma once

#include "core/python.hpp"
#include "surfaces/reach.hpp"

#include <cmath>

// cairo keeps paths in 24.8 fixed point, in the coordinates of the target
// after its device transform: one beyond +-2^23 wraps to the other side,
// and cairo then fills, strokes and clips other shapes or crashes. Calls
// that add such a point to the path refuse it instead. Offsets may wrap:
// cairo adds them to the current point modulo 2^32, which lands right when
// the point reached is in range.
class DeviceRange {
public:
    // One unit inside what the fixed point holds, for cairo's rounding.
    static constexpr double limit = fixed_point_limit;

    // Reads the context's user-to-target transformation; the context and
    // its target are held.
    explicit DeviceRange(cairo_t *ctx)
    {
        cairo_get_matrix(ctx, &ctm_);
        cairo_surface_t *target = cairo_get_group_target(ctx);
        cairo_surface_get_device_scale(target, &x_scale_, &y_scale_);
        cairo_surface_get_device_offset(target, &x_offset_, &y_offset_);
    }

    // Whether the user-space point lands in range (never for NaN). The
    // device transform only scales and moves.
    bool holds(double x, double y) const
    {
        const cairo_matrix_t &m = ctm_;
        return std::fabs((m.xx * x + m.xy * y + m.x0) * x_scale_ + x_offset_) <= limit &&
               std::fabs((m.yx * x + m.yy * y + m.y0) * y_scale_ + y_offset_) <= limit;
    }

    // The device x of a user-space point.
    double device_x(double x, double y) const
    {
        return (ctm_.xx * x + ctm_.xy * y + ctm_.x0) * x_scale_ + x_offset_;
    }

    // Whether a user-space circle, with the control points cairo's curves
    // for its arcs take (within 5/3 of the radius), lands in range.
    bool holds_circle(double xc, double yc, double radius) const
    {
        const cairo_matrix_t &m = ctm_;
        double reach = std::fabs(radius) * 5.0 / 3.0;
        double x = (m.xx * xc + m.xy * yc + m.x0) * x_scale_ + x_offset_;
        double y = (m.yx * xc + m.yy * yc + m.y0) * y_scale_ + y_offset_;
        return std::fabs(x) + reach * std::hypot(m.xx, m.xy) * std::fabs(x_scale_) <= limit &&
               std::fabs(y) + reach * std::hypot(m.yx, m.yy) * std::fabs(y_scale_) <= limit;
    }

    // Whether the corners of a user-space box land in range.
    bool holds_box(double x, double y, double width, double height) const
    {
        return holds(x, y) && holds(x + width, y) && holds(x, y + height) &&
               holds(x + width, y + height);
    }

    // Sets the error for a call whose path would leave the range, unless
    // another is pending.
    static void raise(const char *call)
    {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ValueError,
                         "%s: the path would leave the device coordinates cairo can hold "
                         "(within +-8388607, 24.8 fixed point)",
                         call);
    }

private:
    cairo_matrix_t ctm_;
    double x_scale_, y_scale_, x_offset_, y_offset_;
};
