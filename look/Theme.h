#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

/** The nine colour roles of a theme, in the order their values are stored. */
enum class ThemeRole
{
    background,
    panel,
    surface,
    panelOutline,
    outline,
    text,
    label,
    dimText,
    accent
};

/** One fixed colour theme: its menu name and nine opaque ARGB colours indexed by ThemeRole. */
struct Theme
{
    const char* name;
    std::array<juce::uint32, 9> argb;

    /** The colour of one role. */
    juce::Colour colour (ThemeRole role) const { return juce::Colour (argb[static_cast<size_t> (role)]); }

    /** Window background; text of a toggled button. */
    juce::Colour background() const { return colour (ThemeRole::background); }
    /** Fill of the meter panel and of alert windows. */
    juce::Colour panel() const { return colour (ThemeRole::panel); }
    /** Fill of buttons, combo box, knob body, menus, text editors and level-bar tracks. */
    juce::Colour surface() const { return colour (ThemeRole::surface); }
    /** Outline of the meter panel. */
    juce::Colour panelOutline() const { return colour (ThemeRole::panelOutline); }
    /** Outlines of buttons and combo box, the knob track and the meter scale arc. */
    juce::Colour outline() const { return colour (ThemeRole::outline); }
    /** Primary text; fill of a toggled button; knob value arc and meter bars. */
    juce::Colour text() const { return colour (ThemeRole::text); }
    /** Captions, hover outlines, the combo arrow and the highlighted scale mark. */
    juce::Colour label() const { return colour (ThemeRole::label); }
    /** Meter scale numbers, menu section headers and secondary text. */
    juce::Colour dimText() const { return colour (ThemeRole::dimText); }
    /** Meter needle and pivot; accent marks. */
    juce::Colour accent() const { return colour (ThemeRole::accent); }
};

/** The six themes in menu order: GOLD (the default), ICE, RED, MINT, VIOLET, LIGHT. */
inline const std::array<Theme, 6> themes{ {
    { "GOLD",
      { 0xFF0A0A0A, 0xFF0F0F0F, 0xFF161616, 0xFF1C1C1C, 0xFF2C2C2C, 0xFFF0F0F5, 0xFF9CA3AF, 0xFF6B7079, 0xFFF5C518 } },
    { "ICE",
      { 0xFF080C12, 0xFF0C121A, 0xFF121B26, 0xFF18232F, 0xFF253545, 0xFFEEF6FF, 0xFF94A8BD, 0xFF607385, 0xFF7DD3FC } },
    { "RED",
      { 0xFF0C0808, 0xFF120C0C, 0xFF1A1212, 0xFF221818, 0xFF352424, 0xFFFFF1F1, 0xFFB8A0A0, 0xFF806A6A, 0xFFFF5D5D } },
    { "MINT",
      { 0xFF070C09, 0xFF0B120E, 0xFF111A15, 0xFF17231C, 0xFF23362B, 0xFFEEFFF5, 0xFF98B5A4, 0xFF647D6E, 0xFF4ADE80 } },
    { "VIOLET",
      { 0xFF0A0810, 0xFF0F0C17, 0xFF161220, 0xFF1D182A, 0xFF2D2540, 0xFFF5F0FF, 0xFFA9A0C0, 0xFF716A85, 0xFFC084FC } },
    { "LIGHT",
      { 0xFFF3F3F1, 0xFFFFFFFF, 0xFFEEEEEC, 0xFFE2E2DF, 0xFFCFCFCB, 0xFF141414, 0xFF5B5F66, 0xFF8A8E95, 0xFFB45309 } },
} };
