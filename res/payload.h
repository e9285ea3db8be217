// Payloads of the resource kinds, as the loaders read them: plain structs
// and byte-by-byte readers and writers. Texts hold the bytes as stored (CP866;
// the 1-byte-length texts of panels and report forms normally end in their
// NUL, which is part of the stored length). Reading then writing a payload
// gives the same bytes, except that the redundant box-and-text count of a
// panel is always written as boxes + texts.
//
// Panel layout (PANEL 8, SCROL 9, BSCROL 11, LSCROL 12):
//   version 1 only: comment, 1 byte length n, n bytes
//   header, 21 bytes (version 0) or 25 (version 1):
//   OFFSET SIZE  MEANING
//   0      2     style word (colour style low byte, frame kind high byte)
//   2      1     number of fields
//   3      1     number of boxes and texts together
//   4      1     number of boxes
//   5      1     number of texts
//   6      4     x1, y1, x2, y2, signed bytes
//   10     2     help topic, signed
//   12     1     first field to focus, 255 = automatic
//   13     2     scrolling kinds: visible rows, signed (0 for PANEL)
//   15     4     scrolling kinds: row area column, row, row width, row height
//   19     2     text pool size (total length of the texts loaded)
//   21     4     version 1: flags (bit 15 no shadow)
//   status text (1 byte length n with the NUL, n bytes; 0 = none);
//   version 1: second status text; title
//   boxes, 7 bytes: style override 2, x, y, width, height, frame kind
//   texts, 6 bytes + text: style override 2, x, y, skip flag, length n; n bytes
//   fields, 18 bytes (version 0) or 26 (version 1) + texts:
//   0      1     kind (bits 0-3), out of route (bit 4)
//   1      2     style override
//   3      1     value type
//   4      2     value buffer size (texts) or decimals (numbers)
//   6      4     x, y, width, height
//   10     4     route: previous, next, above, below field
//   14     2     help topic, signed
//   16     1     skip flag of the value text (the text is stored but not loaded)
//   17     1     value text length n
//   18     1     version 1: length a of text A (the field's name)
//   19     1     version 1: length b of text B
//   20     4     version 1: 32-bit attribute (bit 19 hidden input, bit 31 ANSI)
//   24     2     version 1: 16-bit attribute
//   followed by the value text (n), in version 1 text A (a) and text B (b).
//
// Report form (REPRT 10): head 8 bytes: line width 2, page length 2, index
// of the page-number item 2 (signed, -1 none), section count 2. Each
// section: head 6 bytes (item count 1, blank lines after 1, centre 1,
// reserved 1, text length 2) and its items, 9 bytes each and the text:
//   0 1 value type (7 text); 1 2 text: wrap flag, others: format parameter;
//   3 1 column; 4 1 row; 5 1 width; 6 1 height; 7 1 skip flag; 8 1 length n.
//
// Menu (MENU 15): title (1 byte length n with the NUL, 0 = none; n bytes);
// total items of all levels 2; total length of item texts 2; the top item
// list. A list: count 2 and the items. An item: type 2 (1 command, 2
// submenu, 3 separator); for 1 and 2: help topic 2, text (2 bytes length,
// bytes without NUL), status text (same), then the command code 2 (type 1)
// or the submenu's list (type 2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vel::res {

// Field kinds.
enum FieldKind {
  kFieldEdit = 1,
  kFieldSelect = 2,
  kFieldButton = 3,
  kFieldMemo = 4,
  kFieldView = 5,
  kFieldNote = 6,
  kFieldItem = 7,
  kFieldMemoView = 8,
  kFieldRow = 15
};
inline constexpr uint8_t kFieldOutOfRoute = 0x10;
inline constexpr uint8_t kNoFirstField = 255;

struct PanelBox {
  uint16_t style = 0;
  uint8_t x = 0, y = 0, width = 0, height = 0;
  uint8_t frame = 0;
};

struct PanelText {
  uint16_t style = 0;
  uint8_t x = 0, y = 0;
  uint8_t skip = 0;
  std::string text;
};

struct PanelField {
  uint8_t kind = kFieldEdit;  // with the out-of-route bit and any others stored
  uint16_t style = 0;
  uint8_t type = 7;
  uint16_t size = 0;
  uint8_t x = 0, y = 0, width = 1, height = 1;
  uint8_t prev = 0, next = 0, up = 0, down = 0;
  int16_t help = 0;
  uint8_t skip = 0;
  std::string value;
  // Version 1.
  std::string name;
  std::string textB;
  uint32_t attributes = 0;
  uint16_t extra = 0;
};

struct Panel {
  uint8_t version = 0;
  std::string comment;  // version 1
  uint16_t style = 0;
  int8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int16_t help = 0;
  uint8_t firstField = kNoFirstField;
  int16_t rows = 0;
  uint8_t areaX = 0, areaY = 0, rowWidth = 0, rowHeight = 0;
  uint16_t poolSize = 0;
  uint32_t flags = 0;  // version 1
  std::string status, status2, title;  // status2: version 1; empty = none
  std::vector<PanelBox> boxes;
  std::vector<PanelText> texts;
  std::vector<PanelField> fields;
  std::string tail;  // bytes after the last field
};

struct ReportItem {
  uint8_t type = 7;
  uint16_t param = 0;
  uint8_t x = 0, row = 0, width = 0, height = 0;
  uint8_t skip = 0;
  std::string text;
};

struct ReportSection {
  uint8_t blankLines = 0;
  uint8_t centre = 0;
  uint8_t reserved = 0;
  uint16_t textSize = 0;
  std::vector<ReportItem> items;
};

struct Report {
  uint16_t width = 0;
  uint16_t pageLength = 0;
  int16_t pageItem = -1;
  std::vector<ReportSection> sections;
  std::string tail;
};

enum MenuItemType { kMenuCommand = 1, kMenuSubmenu = 2, kMenuSeparator = 3 };

struct MenuItem {
  uint16_t type = kMenuCommand;
  int16_t help = 0;
  std::string text;    // without terminator
  std::string status;  // without terminator
  uint16_t code = 0;   // type 1
  std::vector<MenuItem> items;  // type 2
};

struct Menu {
  std::string title;  // with its NUL; empty = none
  uint16_t itemCount = 0;
  uint16_t textSize = 0;
  std::vector<MenuItem> items;
  std::string tail;
};

inline constexpr int kMenuDepthLimit = 16;

// Readers answer 0, kLibVersion (16) for a version other than 0 and 1, or
// the loader's code for a payload cut short or malformed: 13 for panels and
// menus, 6 for report forms.
int ReadPanel(std::string_view payload, uint8_t version, Panel* panel);
int ReadReport(std::string_view payload, Report* report);
int ReadMenu(std::string_view payload, Menu* menu);

// Writers answer false when a count or a text does not fit its field.
bool WritePanel(const Panel& panel, std::string* payload);
bool WriteReport(const Report& report, std::string* payload);
bool WriteMenu(const Menu& menu, std::string* payload);

// What the writers of this system put into the redundant sizes: the text
// pool of a panel (status, second status, title, texts and field values not
// skipped, version 1 texts A and B), the text length of a report section
// (its texts not skipped), the menu's item count (all levels, separators
// included) and text length (item and status texts).
uint16_t PanelPoolSize(const Panel& panel);
uint16_t SectionTextSize(const ReportSection& section);
uint16_t MenuItemCount(const std::vector<MenuItem>& items);
uint16_t MenuTextSize(const std::vector<MenuItem>& items);

// The routing of the toolkit: for every field in route its previous, next,
// above and below neighbours in reading order (row, then column). A field
// out of route, or alone in route, links to itself.
void RouteFields(std::vector<PanelField>* fields);

}  // namespace vel::res
