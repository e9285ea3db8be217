#include "tui/scroll/text_view.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "tui/keyboard.h"
#include "tui/scroll/scroll.h"

namespace vel::tui {
namespace {

constexpr uint32_t kViewStyle = MakeStyleWord(kSCOM, kFrameDouble);
constexpr int kTabWidth = 8;
constexpr const char* kViewStatus = " ~ESC~ \x82\xEB\xE5\xAE\xA4 ";  // Выход

enum : int { kKeyHome = 327, kKeyEnd = 335, kKeyPgUp = 329, kKeyPgDn = 337, kKeyCtrlPgUp = 388, kKeyCtrlPgDn = 374 };

// The file and the starts of its lines; a line is read when it is shown.
struct TextFile {
  std::ifstream in;
  std::vector<uint64_t> starts;  // one per line, then the end of the file
  int shift = 0;                 // columns hidden on the left

  bool Open(const std::string& path) {
    in.open(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> block(1 << 16);
    uint64_t offset = 0;
    bool lineOpen = false;
    starts.clear();
    while (in) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      std::streamsize got = in.gcount();
      for (std::streamsize i = 0; i < got; ++i, ++offset) {
        if (!lineOpen) {
          starts.push_back(offset);
          lineOpen = true;
        }
        if (block[static_cast<size_t>(i)] == '\n') lineOpen = false;
      }
      if (got <= 0) break;
    }
    starts.push_back(offset);
    in.clear();
    return true;
  }
  long Lines() const { return static_cast<long>(starts.size()) - 1; }

  // Line `n` without its line end, tabs expanded.
  std::string Line(long n) {
    uint64_t from = starts[static_cast<size_t>(n)], to = starts[static_cast<size_t>(n) + 1];
    std::string raw(static_cast<size_t>(to - from), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(from));
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
    raw.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    if (!raw.empty() && raw.back() == '\n') raw.pop_back();
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    std::string line;
    for (char c : raw) {
      if (c == '\t') {
        line.append(static_cast<size_t>(kTabWidth - line.size() % kTabWidth), ' ');
        continue;
      }
      line.push_back(c);
    }
    return line;
  }
};

// Shows the record's line on its row (the row has no fields: the text is
// drawn as it is, `~` included).
void FillLine(Scroll& s, TextFile& file) {
  int y = s.y1 + s.areaY + static_cast<int>(s.record - s.top) * s.rowHeight;
  std::string line = file.Line(s.record);
  uint8_t old = ConGetAttr();
  ConSetAttr(StyleAttr(StyleColour(s.style), kElemText));
  PutScrolledText(s.x1 + s.areaX, y, line, s.rowWidth, file.shift);
  ConSetAttr(old);
}

// The viewer keeps the cursor on the first row: the keys move the page.
void ShowFrom(Scroll& s, long top) {
  long last = std::max(s.count - s.rows, 0L);
  s.top = s.record = std::clamp(top, 0L, last);
  s.rowInWindow = 0;
  ScrollDrawRows(s);
}

int ViewKey(Scroll& s, TextFile& file, int code) {
  switch (code) {
    case kKeyEsc:
      return -kKeyEsc;
    case kKeyUp:
      ShowFrom(s, s.top - 1);
      return 0;
    case kKeyDown:
      ShowFrom(s, s.top + 1);
      return 0;
    case kKeyPgUp:
      ShowFrom(s, s.top - s.rows);
      return 0;
    case kKeyPgDn:
      ShowFrom(s, s.top + s.rows);
      return 0;
    case kKeyHome:
    case kKeyCtrlPgUp:
      ShowFrom(s, 0);
      return 0;
    case kKeyEnd:
    case kKeyCtrlPgDn:
      ShowFrom(s, s.count);
      return 0;
    case kKeyLeft:
      if (file.shift > 0) --file.shift;
      ShowFrom(s, s.top);
      return 0;
    case kKeyRight:
      ++file.shift;
      ShowFrom(s, s.top);
      return 0;
    default:
      return code >= kEvRepeat ? code : 0;  // events and mouse codes pass; other keys do nothing
  }
}

}  // namespace

int ViewTextFile(const std::string& path, std::string_view title) {
  TextFile file;
  if (!file.Open(path)) return -1;
  int width = ConWidth(), height = ConHeight();
  int rows = std::max(height - 3, 1);
  auto view = ScrollCreate(kViewStyle, 0, 0, 0, 0, width - 1, height - 2, 0, kFirstByRoute, rows, 1, 1, width - 2, 1,
                           [&file](Panel& p, int code) { return ViewKey(static_cast<Scroll&>(p), file, code); },
                           nullptr, kViewStatus, title.empty() ? std::string_view(path) : title,
                           [&file](Scroll& s) { FillLine(s, file); }, nullptr, file.Lines());
  view->flags |= kWindowNoShadow;
  if (ScrollOpen(*view, kDrawSave) < 0) return -1;
  ScrollRun(*view);
  PanelClose(*view);
  return 0;
}

}  // namespace vel::tui
