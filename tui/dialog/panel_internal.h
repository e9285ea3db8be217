// Pieces shared by the files of the panel layer.
#pragma once

#include "tui/dialog/panel.h"

namespace vel::tui {

// Draws a button face with its shadow, or pressed (one column right, the
// shadow cells blank).
void PanelDrawButton(Panel& panel, int index, bool focused, bool pressed);
// Frees the widgets of kinds 4 and 8, and of kind 6 too when `notes`.
void PanelFreeWidgets(Panel& panel, bool notes);
// A multi-line widget from the installed factory (or the built-in one).
std::unique_ptr<MultiLineWidget> MakeMultiLine(int x, int y, int width, int height, std::string_view text,
                                               bool editable);

}  // namespace vel::tui
