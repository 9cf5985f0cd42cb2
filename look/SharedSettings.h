#pragma once

#include "look/Theme.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** Opens a fresh object on the per-user settings file that every instance shares (holds the theme). */
std::unique_ptr<juce::PropertiesFile> openSharedSettings();

/** The theme saved for this user, GOLD when none is saved; reads the file and never writes it. */
const Theme& loadSavedTheme();

/** Stores `index` (clamped to 0..5) as the saved theme and writes the file before returning. */
void saveThemeIndex (int index);

/** The position of `theme` in the themes table, or 0 when it is not an entry of it. */
int themeIndexOf (const Theme& theme);
