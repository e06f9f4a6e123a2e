// Enumerations: int subclasses, one per cairo enumeration.
#pragma once

#include "core/python.hpp"

#include <type_traits>

// Enumerations

extern PyTypeObject OstraIntEnum_Type;
extern PyTypeObject OstraAntialias_Type;
extern PyTypeObject OstraContent_Type;
extern PyTypeObject OstraExtend_Type;
extern PyTypeObject OstraFillRule_Type;
extern PyTypeObject OstraFilter_Type;
extern PyTypeObject OstraFontWeight_Type;
extern PyTypeObject OstraFontSlant_Type;
extern PyTypeObject OstraFormat_Type;
extern PyTypeObject OstraHintMetrics_Type;
extern PyTypeObject OstraHintStyle_Type;
extern PyTypeObject OstraLineCap_Type;
extern PyTypeObject OstraLineJoin_Type;
extern PyTypeObject OstraOperator_Type;
extern PyTypeObject OstraStatus_Type;
extern PyTypeObject OstraPathDataType_Type;
extern PyTypeObject OstraRegionOverlap_Type;
extern PyTypeObject OstraSubpixelOrder_Type;
extern PyTypeObject OstraTextClusterFlags_Type;
extern PyTypeObject OstraSurfaceObserverMode_Type;
extern PyTypeObject OstraSVGVersion_Type;
extern PyTypeObject OstraSVGUnit_Type;
extern PyTypeObject OstraPDFVersion_Type;
extern PyTypeObject OstraPDFMetadata_Type;
extern PyTypeObject OstraPDFOutlineFlags_Type;
extern PyTypeObject OstraPSLevel_Type;
extern PyTypeObject OstraScriptMode_Type;
extern PyTypeObject OstraColorMode_Type;
extern PyTypeObject OstraDither_Type;

// What the getter Get answers, an enumeration as int: cairo keeps values
// outside an enumeration that it was given, and one read back from a
// variable of the C++ enumeration type is undefined.
template <auto Get, typename Value = decltype(Get(nullptr))>
using Answer = std::conditional_t<std::is_enum_v<Value>, int, Value>;

// A new value of the enumeration type; the value need not be a member.
PyObject *int_enum_create(PyTypeObject *type, long long value);
int init_enums(PyObject *module);
