// Colour styles: seven styles of eleven attribute bytes each, in one of three
// palettes (colour, monochrome, plain), and the elements drawn from them.
#pragma once

#include <cstdint>

namespace vel::tui {

enum ColourStyle : int { kSMES = 0, kRMES, kSHLP, kSMEN, kSCOM, kSBCM, kSCRL };

// Mode 7 selects the monochrome palette, any other mode the colour palette;
// the plain palette replaces either while the plain switch is on.
void SetPaletteMode(int mode);
void SetPlainPalette(bool on);
bool IsMonochrome();

// Attribute of element `element` of `style`; a non-zero `override` (a style
// word whose bits 8 and up hold style + 1) names the style instead.
uint8_t StyleAttr(int style, int element, uint32_t override = 0);

}  // namespace vel::tui
