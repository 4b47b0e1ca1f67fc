#pragma once
// The settings as the window holds them: the gadgets, the filter texts and the window's place,
// read into and written from the settings record.

#include "app/settings.h"
#include "ui/job_control.h"
#include "ui/main_window.h"

namespace vantrel::ui {

// The window's state as settings; the system values are taken from `system`.
app::Settings SettingsOfWindow(const MainWindow& window, const FilterTexts& filters,
                               const app::Settings& system);

// Puts loaded settings into the gadgets and the filter texts.
void ApplySettingsToWindow(const app::Settings& settings, MainWindow& window, FilterTexts& filters);

// Gives the window the size, place and maximised state the settings kept, where they still fit
// this desktop; before it is shown.
void PlaceWindow(const app::Settings& settings, MainWindow& window);

}  // namespace vantrel::ui
