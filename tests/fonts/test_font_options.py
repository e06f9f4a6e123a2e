import sys

import pytest

import cairo

from allocation import assert_clean_failures, needs_failing_allocator


def sans(options, size=20):
    return cairo.ScaledFont(cairo.ToyFontFace("sans"), cairo.Matrix(size, 0, 0, size, 0, 0),
                            cairo.Matrix(), options)


# --- construction ------------------------------------------------------------


def test_takes_no_positional_arguments_and_ignores_keywords():
    with pytest.raises(TypeError):
        cairo.FontOptions(1)
    assert cairo.FontOptions(antialias=3) == cairo.FontOptions()


def test_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Mine", (cairo.FontOptions,), {})


# --- settings ----------------------------------------------------------------

ENUMERATED = [
    ("antialias", cairo.Antialias, cairo.Antialias.GRAY),
    ("hint_metrics", cairo.HintMetrics, cairo.HintMetrics.ON),
    ("hint_style", cairo.HintStyle, cairo.HintStyle.FULL),
    ("subpixel_order", cairo.SubpixelOrder, cairo.SubpixelOrder.BGR),
]


@pytest.mark.parametrize("name, enum, value", ENUMERATED, ids=[e[0] for e in ENUMERATED])
def test_enumerated_setting_round_trips_and_resets_without_argument(name, enum, value):
    options = cairo.FontOptions()
    get = getattr(options, "get_" + name)
    set_ = getattr(options, "set_" + name)
    assert get() == enum.DEFAULT and type(get()) is enum
    assert set_(value) is None
    assert get() == value and type(get()) is enum
    assert options != cairo.FontOptions()
    set_()
    assert get() == enum.DEFAULT
    assert options == cairo.FontOptions()


def test_color_mode_round_trips_and_needs_its_argument():
    options = cairo.FontOptions()
    assert options.get_color_mode() == cairo.ColorMode.DEFAULT
    options.set_color_mode(cairo.ColorMode.NO_COLOR)
    assert options.get_color_mode() == cairo.ColorMode.NO_COLOR
    assert type(options.get_color_mode()) is cairo.ColorMode
    with pytest.raises(TypeError):
        options.set_color_mode()


@pytest.mark.parametrize("setter", ["set_antialias", "set_hint_metrics", "set_hint_style",
                                    "set_subpixel_order", "set_color_mode"])
def test_enumerated_setters_take_any_int_of_32_bits(setter):
    options = cairo.FontOptions()
    getattr(options, setter)(1000)
    assert getattr(options, "g" + setter[1:])() == 1000
    with pytest.raises(OverflowError):
        getattr(options, setter)(2**40)
    with pytest.raises(TypeError):
        getattr(options, setter)("1")


def test_color_palette_is_an_unsigned_index():
    options = cairo.FontOptions()
    assert options.get_color_palette() == cairo.COLOR_PALETTE_DEFAULT == 0
    options.set_color_palette(3)
    assert options.get_color_palette() == 3
    # The unit takes the low 32 bits without a range test.
    options.set_color_palette(-1)
    assert options.get_color_palette() == 2**32 - 1


@pytest.mark.parametrize("bad, message", [
    ("1", "'str' object cannot be interpreted as an integer"),
    (1.5, "'float' object cannot be interpreted as an integer"),
])
def test_palette_indices_must_be_ints(bad, message):
    options = cairo.FontOptions()
    for call in (lambda: options.set_color_palette(bad),
                 lambda: options.get_custom_palette_color(bad),
                 lambda: options.set_custom_palette_color(bad, 1, 0, 0, 1)):
        with pytest.raises(TypeError, match=message):
            call()
    assert options == cairo.FontOptions()


def test_custom_palette_colors_are_recorded_per_index():
    options = cairo.FontOptions()
    with pytest.raises(cairo.Error) as raised:
        options.get_custom_palette_color(2)
    assert raised.value.status == cairo.Status.INVALID_INDEX
    options.set_custom_palette_color(2, 0.25, 0.5, 0.75, 1.0)
    options.set_custom_palette_color(2**32 - 1, 1, 0, 0, 0.5)
    assert options.get_custom_palette_color(2) == (0.25, 0.5, 0.75, 1.0)
    assert options.get_custom_palette_color(-1) == (1.0, 0.0, 0.0, 0.5)
    with pytest.raises(cairo.Error):
        options.get_custom_palette_color(3)
    assert options != cairo.FontOptions()


# --- variations --------------------------------------------------------------


def test_variations_round_trip_and_none_clears_them():
    options = cairo.FontOptions()
    assert options.get_variations() is None
    options.set_variations("wght=200")
    assert options.get_variations() == "wght=200"
    options.set_variations("wdth=75, wght=300")
    assert options.get_variations() == "wdth=75, wght=300"
    options.set_variations(None)
    assert options.get_variations() is None


def test_variations_are_text_in_utf8():
    options = cairo.FontOptions()
    options.set_variations("wght=2é")
    assert options.get_variations() == "wght=2é"


@pytest.mark.parametrize("bad, error, message", [
    (5, TypeError, "must be str, not int"),
    (b"wght=200", TypeError, "must be str, not bytes"),
    ("wght=2\0", TypeError,
     "FontOptions.set_variations\\(\\) argument 1 must be encoded string without null bytes"),
    ("wght=\ud800", UnicodeEncodeError, "surrogates not allowed"),
], ids=["int", "bytes", "nul", "surrogate"])
def test_bad_variations_are_refused_and_change_nothing(bad, error, message):
    options = cairo.FontOptions()
    options.set_variations("wght=200")
    with pytest.raises(error, match=message):
        options.set_variations(bad)
    assert options.get_variations() == "wght=200"


@pytest.mark.parametrize("short", ["w", "=1", "wght=200, ", "wght=200,w", " ", "wg"])
def test_variations_ending_in_a_short_setting_measure_as_none(short):
    # Such strings once made cairo read past their end; a comma ends them.
    options = cairo.FontOptions()
    options.set_variations(short)
    assert options.get_variations() == short + ","
    assert sans(options).text_extents("wave") == sans(cairo.FontOptions()).text_extents("wave")


@pytest.mark.parametrize("text", ["wght=200", "wght=200,", "", "wdth=75 ,wght", "a,bcde"])
def test_variations_cairo_reads_safely_are_kept_as_given(text):
    options = cairo.FontOptions()
    options.set_variations(text)
    assert options.get_variations() == text


# --- comparison, hashing, copies -----------------------------------------------


def test_compares_by_value_for_equality_only():
    a, b = cairo.FontOptions(), cairo.FontOptions()
    assert a == b and not a != b
    assert a.equal(b) is True
    assert (a == 1) is False and (a != 1) is True
    with pytest.raises(TypeError):
        a < b
    b.set_hint_style(cairo.HintStyle.SLIGHT)
    assert a != b and not a == b
    assert a.equal(b) is False


def test_is_unhashable_but_offers_cairos_hash():
    a, b = cairo.FontOptions(), cairo.FontOptions()
    with pytest.raises(TypeError):
        hash(a)
    assert isinstance(a.hash(), int)
    for options in (a, b):
        options.set_antialias(cairo.Antialias.SUBPIXEL)
        options.set_variations("wght=200")
    assert a.hash() == b.hash()


@pytest.mark.parametrize("method", ["equal", "merge"])
def test_equal_and_merge_need_font_options(method):
    options = cairo.FontOptions()
    with pytest.raises(TypeError, match=f"FontOptions.{method}\\(\\) argument 1 must be "
                                        "cairo.FontOptions, not int"):
        getattr(options, method)(1)
    with pytest.raises(TypeError):
        getattr(options, method)()


def test_copy_is_an_equal_independent_value():
    source = cairo.FontOptions()
    source.set_antialias(cairo.Antialias.BEST)
    source.set_variations("wght=200")
    source.set_custom_palette_color(1, 0, 1, 0, 1)
    copy = source.copy()
    assert copy == source and copy is not source
    assert copy.get_variations() == "wght=200"
    assert copy.get_custom_palette_color(1) == (0.0, 1.0, 0.0, 1.0)
    copy.set_antialias(cairo.Antialias.NONE)
    copy.set_variations(None)
    assert source.get_antialias() == cairo.Antialias.BEST
    assert source.get_variations() == "wght=200"


def test_merge_takes_the_other_sides_non_default_settings():
    a, b = cairo.FontOptions(), cairo.FontOptions()
    a.set_antialias(cairo.Antialias.GRAY)
    a.set_hint_style(cairo.HintStyle.NONE)
    a.set_variations("wght=100")
    b.set_hint_style(cairo.HintStyle.FULL)
    b.set_color_palette(4)
    b.set_variations("wdth=50")
    assert a.merge(b) is None
    assert a.get_hint_style() == cairo.HintStyle.FULL
    assert a.get_antialias() == cairo.Antialias.GRAY
    assert a.get_color_palette() == 4
    assert a.get_variations() == "wght=100,wdth=50"
    assert b.get_antialias() == cairo.Antialias.DEFAULT


def test_merge_with_itself_keeps_the_settings():
    a = cairo.FontOptions()
    a.set_subpixel_order(cairo.SubpixelOrder.VRGB)
    a.merge(a)
    assert a.get_subpixel_order() == cairo.SubpixelOrder.VRGB


# --- options handed out by others ------------------------------------------------


def test_surface_hands_out_a_fresh_copy_of_its_options(surface):
    options = surface.get_font_options()
    assert type(options) is cairo.FontOptions
    assert options == surface.get_font_options()
    assert options is not surface.get_font_options()
    options.set_antialias(cairo.Antialias.NONE)
    assert surface.get_font_options() != options
    with pytest.raises(TypeError):
        surface.get_font_options(1)


def test_finished_surface_still_hands_out_options(surface):
    surface.finish()
    assert type(surface.get_font_options()) is cairo.FontOptions


def test_scaled_font_keeps_its_own_copy_of_the_options():
    options = cairo.FontOptions()
    options.set_hint_metrics(cairo.HintMetrics.OFF)
    font = sans(options)
    options.set_hint_metrics(cairo.HintMetrics.ON)
    assert font.get_font_options().get_hint_metrics() == cairo.HintMetrics.OFF
    assert font.get_font_options() is not font.get_font_options()


# --- failure paths -------------------------------------------------------------------


def test_refused_arguments_keep_no_reference():
    options = cairo.FontOptions()
    bad = object()
    before = sys.getrefcount(bad)
    for call in (options.merge, options.equal, options.set_variations, options.set_antialias):
        with pytest.raises(TypeError):
            call(bad)
    other = cairo.FontOptions()
    before_other = sys.getrefcount(other)
    options.merge(other)
    options.equal(other)
    assert options == other
    assert sys.getrefcount(bad) == before
    assert sys.getrefcount(other) == before_other


@needs_failing_allocator
def test_font_options_fail_cleanly_when_memory_runs_out():
    setup = """
        options = cairo.FontOptions()
        options.set_variations("wght=200")
        options.set_custom_palette_color(1, 1, 0, 0, 1)
        other = cairo.FontOptions()
        surface = cairo.ImageSurface(cairo.Format.ARGB32, 4, 4)
    """
    assert_clean_failures(
        setup,
        "cairo.FontOptions()",
        "options.copy()",
        "options.get_variations()",
        "options.set_variations('wdth=50, w')",
        "options.get_custom_palette_color(1)",
        "options.hash()",
        "options == other",
        "surface.get_font_options()",
    )
