// A plain read-only viewer of text files over the scrolling list.
#pragma once

#include <string>
#include <string_view>

namespace vel::tui {

// Shows the lines of the CP866 text file `path` in a window over the screen
// (all but the status row) until Esc: Up, Down, PgUp, PgDn, Home, End (and
// Ctrl+PgUp, Ctrl+PgDn) move through the lines, Left and Right shift the
// text sideways. Tabs advance to the next multiple of 8; a CR before the
// line feed is dropped. Only the shown lines are read (through an index of
// line starts). `title` empty: the path. Returns 0, or -1 when the file
// cannot be opened or the window cannot be drawn.
int ViewTextFile(const std::string& path, std::string_view title);

}  // namespace vel::tui
