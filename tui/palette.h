// Colour styles: seven styles of eleven attribute bytes each, in one of three
// palettes (colour, monochrome, plain), and the elements drawn from them.
#pragma once

#include <cstdint>

namespace vel::tui {

enum ColourStyle : int { kSMES = 0, kRMES, kSHLP, kSMEN, kSCOM, kSBCM, kSCRL };

// Elements of a colour style: what each attribute is drawn for.
enum StyleElement : int {
  kElemWindow = 0,       // window background, frame and title; boxes; the desktop
  kElemText = 1,         // static texts; list items
  kElemShadow = 2,       // shadows (always 08)
  kElemHotKey = 4,       // foreground of hot-key letters only (see HotKeyAttr)
  kElemButton = 5,       // face of a button with a shadow
  kElemButtonFocus = 6,  // face of the focused button
  kElemItem = 7,         // buttons and menu items; marked columns of a list row
  kElemItemFocus = 8,    // the focused button or menu item
  kElemEmptyRow = 9,     // empty rows of a scrolling area
  kElemField = 10,       // input fields and list areas; the status line (SMEN)
  kElemFieldEdit = 11,   // the input field being edited; the list cursor
  kElemList = 12,        // list elements
  kElemListAlt = 13,     // list elements
};

// Mode 7 selects the monochrome palette, any other mode the colour palette;
// the plain palette replaces either while the plain switch is on.
void SetPaletteMode(int mode);
void SetPlainPalette(bool on);
bool IsMonochrome();

// Attribute of element `element` of `style`; a non-zero `override` (a style
// word whose bits 8 and up hold style + 1) names the style instead.
uint8_t StyleAttr(int style, int element, uint32_t override = 0);

// Attribute of hot-key letters inside text drawn in `normal`: the hot-key
// colour of the style on the background of `normal`; in monochrome and plain
// mode hot keys look like the text around them and `normal` is returned.
uint8_t HotKeyAttr(uint8_t normal, int style, uint32_t override = 0);

}  // namespace vel::tui
