/*
 * Converts the payloads of panels, report forms and menus between bytes and the structs of
 * payload.h. Cursor reads little-endian fields with a sticky failure flag, so each reader chains
 * reads with && and checks once. Writer appends to a cleared string; each writer builds into a
 * local string and assigns the payload only on success. Readers likewise fill a local struct, copy
 * it out only when every read passes, and keep unparsed trailing bytes in tail so writing
 * reproduces them. The size helpers and RouteFields compute the redundant values stored when none
 * are given.
 */
#include "res/payload.h"

#include <algorithm>

#include "res/library.h"

namespace vel::res {
namespace {

// Reads little-endian values off a payload; once a read runs past the end
// every later read fails too.
class Cursor {
 public:
  // Holds a view, not a copy: the bytes must outlive the cursor.
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool U8(uint8_t* v) {
    if (!Need(1)) return false;
    *v = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool S8(int8_t* v) {
    uint8_t u;
    if (!U8(&u)) return false;
    *v = static_cast<int8_t>(u);
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Need(2)) return false;
    *v = static_cast<uint16_t>(Byte(0) | Byte(1) << 8);
    pos_ += 2;
    return true;
  }
  bool S16(int16_t* v) {
    uint16_t u;
    if (!U16(&u)) return false;
    *v = static_cast<int16_t>(u);
    return true;
  }
  bool U32(uint32_t* v) {
    if (!Need(4)) return false;
    *v = Byte(0) | Byte(1) << 8 | Byte(2) << 16 | uint32_t{Byte(3)} << 24;
    pos_ += 4;
    return true;
  }
  bool Bytes(size_t n, std::string* out) {
    if (!Need(n)) return false;
    out->assign(bytes_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A text with a 1-byte length.
  bool Text8(std::string* out) {
    uint8_t n;
    return U8(&n) && Bytes(n, out);
  }
  bool Text16(std::string* out) {
    uint16_t n;
    return U16(&n) && Bytes(n, out);
  }
  // Takes every remaining byte (empty at the end) and moves to the end.
  std::string Rest() {
    std::string out(bytes_.substr(pos_));
    pos_ = bytes_.size();
    return out;
  }

 private:
  bool Need(size_t n) {
    // Once set, failed_ stays set: with 3 bytes left a U32 fails, and a following U8 fails too
    // although bytes remain. pos_ never passes the size, so the subtraction cannot wrap.
    if (failed_ || bytes_.size() - pos_ < n) failed_ = true;
    return !failed_;
  }
  uint32_t Byte(size_t i) const { return static_cast<uint8_t>(bytes_[pos_ + i]); }
  std::string_view bytes_;
  size_t pos_ = 0;
  bool failed_ = false;
};

class Writer {
 public:
  // Clears the target, so each writer starts from an empty payload.
  explicit Writer(std::string* out) : out_(out) { out_->clear(); }
  void U8(uint32_t v) { out_->push_back(static_cast<char>(v)); }
  void U16(uint32_t v) {
    U8(v & 0xFF);
    U8(v >> 8 & 0xFF);
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Bytes(const std::string& s) { out_->append(s); }
  bool Text8(const std::string& s) {
    // Rejects a text whose length does not fit the length byte before writing anything.
    if (s.size() > 0xFF) return false;
    U8(static_cast<uint32_t>(s.size()));
    Bytes(s);
    return true;
  }
  bool Text16(const std::string& s) {
    if (s.size() > 0xFFFF) return false;
    U16(static_cast<uint32_t>(s.size()));
    Bytes(s);
    return true;
  }

 private:
  std::string* out_;
};

// Counts a text only when it is loaded, that is, when its skip flag is zero.
size_t SizeIf(bool loaded, const std::string& s) { return loaded ? s.size() : 0; }

// Saturates instead of wrapping: 70000 gives 65535.
uint16_t Clip16(size_t n) { return static_cast<uint16_t>(std::min<size_t>(n, 0xFFFF)); }

int ReadMenuItems(Cursor& in, int depth, std::vector<MenuItem>* items) {
  // Depth 0 is the top list, so lists down to depth 16 are read, and a seventeenth nested submenu
  // level fails as malformed.
  if (depth > kMenuDepthLimit) return kLibRead;
  uint16_t count;
  if (!in.U16(&count)) return kLibRead;
  for (uint16_t i = 0; i < count; ++i) {
    MenuItem item;
    if (!in.U16(&item.type)) return kLibRead;
    // A separator has only its type word; nothing else follows it.
    if (item.type == kMenuSeparator) {
      items->push_back(std::move(item));
      continue;
    }
    if (item.type != kMenuCommand && item.type != kMenuSubmenu) return kLibRead;
    if (!in.S16(&item.help) || !in.Text16(&item.text) || !in.Text16(&item.status)) return kLibRead;
    if (item.type == kMenuCommand) {
      if (!in.U16(&item.code)) return kLibRead;
    } else {
      // A submenu's items follow its header directly, and an error from any level is passed up
      // unchanged.
      int code = ReadMenuItems(in, depth + 1, &item.items);
      if (code != kLibOk) return code;
    }
    items->push_back(std::move(item));
  }
  return kLibOk;
}

bool WriteMenuItems(Writer& out, int depth, const std::vector<MenuItem>& items) {
  // Mirrors ReadMenuItems with the same depth limit and item types.
  if (depth > kMenuDepthLimit || items.size() > 0xFFFF) return false;
  out.U16(static_cast<uint32_t>(items.size()));
  for (const MenuItem& item : items) {
    out.U16(item.type);
    if (item.type == kMenuSeparator) continue;
    if (item.type != kMenuCommand && item.type != kMenuSubmenu) return false;
    out.U16(static_cast<uint16_t>(item.help));
    if (!out.Text16(item.text) || !out.Text16(item.status)) return false;
    if (item.type == kMenuCommand) out.U16(item.code);
    else if (!WriteMenuItems(out, depth + 1, item.items)) return false;
  }
  return true;
}

}  // namespace

// ---- Panels --------------------------------------------------------------------

int ReadPanel(std::string_view payload, uint8_t version, Panel* panel) {
  // Only versions 0 and 1 exist. Version 1 adds the comment before the header, flags, a second
  // status text and per-field texts A and B. The box-and-text count (together) is read to keep the
  // offsets right but is not kept.
  if (version > 1) return kLibVersion;
  Panel p;
  p.version = version;
  Cursor in(payload);
  if (version == 1 && !in.Text8(&p.comment)) return kLibRead;
  uint8_t fieldCount, together, boxCount, textCount;
  bool ok = in.U16(&p.style) && in.U8(&fieldCount) && in.U8(&together) && in.U8(&boxCount) && in.U8(&textCount) &&
            in.S8(&p.x1) && in.S8(&p.y1) && in.S8(&p.x2) && in.S8(&p.y2) && in.S16(&p.help) &&
            in.U8(&p.firstField) && in.S16(&p.rows) && in.U8(&p.areaX) && in.U8(&p.areaY) &&
            in.U8(&p.rowWidth) && in.U8(&p.rowHeight) && in.U16(&p.poolSize);
  if (ok && version == 1) ok = in.U32(&p.flags);
  ok = ok && in.Text8(&p.status);
  if (ok && version == 1) ok = in.Text8(&p.status2);
  ok = ok && in.Text8(&p.title);
  if (!ok) return kLibRead;
  // Boxes, texts and fields follow in that order, each list sized by its count byte from the
  // header.
  for (int i = 0; i < boxCount; ++i) {
    PanelBox b;
    if (!(in.U16(&b.style) && in.U8(&b.x) && in.U8(&b.y) && in.U8(&b.width) && in.U8(&b.height) && in.U8(&b.frame)))
      return kLibRead;
    p.boxes.push_back(b);
  }
  for (int i = 0; i < textCount; ++i) {
    PanelText t;
    if (!(in.U16(&t.style) && in.U8(&t.x) && in.U8(&t.y) && in.U8(&t.skip) && in.Text8(&t.text))) return kLibRead;
    p.texts.push_back(std::move(t));
  }
  for (int i = 0; i < fieldCount; ++i) {
    PanelField f;
    uint8_t n = 0, a = 0, b = 0;
    ok = in.U8(&f.kind) && in.U16(&f.style) && in.U8(&f.type) && in.U16(&f.size) && in.U8(&f.x) && in.U8(&f.y) &&
         in.U8(&f.width) && in.U8(&f.height) && in.U8(&f.prev) && in.U8(&f.next) && in.U8(&f.up) &&
         in.U8(&f.down) && in.S16(&f.help) && in.U8(&f.skip) && in.U8(&n);
    // In version 1 the two extra text lengths and the attributes come before the value text, while
    // those texts themselves follow it.
    if (ok && version == 1) ok = in.U8(&a) && in.U8(&b) && in.U32(&f.attributes) && in.U16(&f.extra);
    ok = ok && in.Bytes(n, &f.value);
    if (ok && version == 1) ok = in.Bytes(a, &f.name) && in.Bytes(b, &f.textB);
    if (!ok) return kLibRead;
    p.fields.push_back(std::move(f));
  }
  // Anything after the last field is kept so WritePanel reproduces it byte for byte.
  p.tail = in.Rest();
  *panel = std::move(p);
  return kLibOk;
}

bool WritePanel(const Panel& p, std::string* payload) {
  // The count bytes cap the fields, and the boxes plus texts together, at 255.
  if (p.version > 1 || p.fields.size() > 0xFF || p.boxes.size() + p.texts.size() > 0xFF) return false;
  std::string bytes;
  Writer out(&bytes);
  if (p.version == 1 && !out.Text8(p.comment)) return false;
  out.U16(p.style);
  out.U8(static_cast<uint32_t>(p.fields.size()));
  out.U8(static_cast<uint32_t>(p.boxes.size() + p.texts.size()));
  out.U8(static_cast<uint32_t>(p.boxes.size()));
  out.U8(static_cast<uint32_t>(p.texts.size()));
  for (int8_t v : {p.x1, p.y1, p.x2, p.y2}) out.U8(static_cast<uint8_t>(v));
  // Signed fields go out as their two's-complement bit pattern: help -1 is written as FF FF.
  out.U16(static_cast<uint16_t>(p.help));
  out.U8(p.firstField);
  out.U16(static_cast<uint16_t>(p.rows));
  for (uint8_t v : {p.areaX, p.areaY, p.rowWidth, p.rowHeight}) out.U8(v);
  out.U16(p.poolSize);
  if (p.version == 1) out.U32(p.flags);
  if (!out.Text8(p.status)) return false;
  if (p.version == 1 && !out.Text8(p.status2)) return false;
  if (!out.Text8(p.title)) return false;
  for (const PanelBox& b : p.boxes) {
    out.U16(b.style);
    for (uint8_t v : {b.x, b.y, b.width, b.height, b.frame}) out.U8(v);
  }
  for (const PanelText& t : p.texts) {
    out.U16(t.style);
    for (uint8_t v : {t.x, t.y, t.skip}) out.U8(v);
    if (!out.Text8(t.text)) return false;
  }
  for (const PanelField& f : p.fields) {
    if (f.value.size() > 0xFF || f.name.size() > 0xFF || f.textB.size() > 0xFF) return false;
    // Version 0 has no place for the version 1 field data, so a field carrying any of it is
    // refused rather than dropped.
    if (p.version == 0 && !(f.name.empty() && f.textB.empty() && f.attributes == 0 && f.extra == 0)) return false;
    out.U8(f.kind);
    out.U16(f.style);
    out.U8(f.type);
    out.U16(f.size);
    for (uint8_t v : {f.x, f.y, f.width, f.height, f.prev, f.next, f.up, f.down}) out.U8(v);
    out.U16(static_cast<uint16_t>(f.help));
    out.U8(f.skip);
    out.U8(static_cast<uint32_t>(f.value.size()));
    if (p.version == 1) {
      out.U8(static_cast<uint32_t>(f.name.size()));
      out.U8(static_cast<uint32_t>(f.textB.size()));
      out.U32(f.attributes);
      out.U16(f.extra);
    }
    out.Bytes(f.value);
    if (p.version == 1) {
      out.Bytes(f.name);
      out.Bytes(f.textB);
    }
  }
  out.Bytes(p.tail);
  // Each of the three writers refuses a payload longer than 65535 bytes.
  if (bytes.size() > 0xFFFF) return false;
  *payload = std::move(bytes);
  return true;
}

uint16_t PanelPoolSize(const Panel& p) {
  // Sums stored lengths, NULs included: status "Hi\0" (3), an unskipped text "Name\0" (5) and a
  // skipped 10-byte value give 8. Texts A and B count even when the field's value is skipped.
  size_t n = p.status.size() + p.title.size() + (p.version == 1 ? p.status2.size() : 0);
  for (const PanelText& t : p.texts) n += SizeIf(!t.skip, t.text);
  for (const PanelField& f : p.fields) n += SizeIf(!f.skip, f.value) + f.name.size() + f.textB.size();
  return Clip16(n);
}

void RouteFields(std::vector<PanelField>* fields) {
  std::vector<PanelField>& fs = *fields;
  std::vector<int> order;
  for (size_t i = 0; i < fs.size(); ++i) {
    PanelField& f = fs[i];
    // Every field first links to itself in all four directions; fields out of route keep those
    // links.
    f.prev = f.next = f.up = f.down = static_cast<uint8_t>(i);
    if (!(f.kind & kFieldOutOfRoute)) order.push_back(static_cast<int>(i));
  }
  // Reading order is by y, then x; stable_sort keeps fields at the same position in index order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return fs[a].y != fs[b].y ? fs[a].y < fs[b].y : fs[a].x < fs[b].x;
  });
  size_t n = order.size();
  // With one field in route or none, the self links stand.
  if (n < 2) return;
  // The field of row `row` at or left of column x and nearest to it, else the nearest right of it.
  auto inRow = [&](int row, int x) {
    int best = -1;
    for (int i : order)
      if (fs[i].y == row && fs[i].x <= x && (best < 0 || fs[i].x > fs[best].x)) best = i;
    if (best >= 0) return best;
    for (int i : order)
      if (fs[i].y == row && (best < 0 || fs[i].x < fs[best].x)) best = i;
    return best;
  };
  // lowest is the y of the last field in order, the bottom row with the largest y; highest is the
  // top row's y. Moving up from the top row wraps to the bottom row, and moving down from the
  // bottom row wraps to the top.
  int lowest = fs[order.back()].y, highest = fs[order.front()].y;
  for (size_t k = 0; k < n; ++k) {
    PanelField& f = fs[order[k]];
    // next and prev wrap around the reading order, so the last field's next is the first.
    f.next = static_cast<uint8_t>(order[(k + 1) % n]);
    f.prev = static_cast<uint8_t>(order[(k + n - 1) % n]);
    int above = -1, below = -1;
    // above is the nearest row with a smaller y and below the nearest with a larger y; each stays
    // -1 when there is no such row.
    for (int i : order) {
      if (fs[i].y < f.y) above = std::max(above, int{fs[i].y});
      if (fs[i].y > f.y && (below < 0 || fs[i].y < below)) below = fs[i].y;
    }
    bool oneRow = lowest == highest;
    int upRow = above >= 0 ? above : (oneRow ? f.y : lowest);
    int downRow = below >= 0 ? below : (oneRow ? f.y : highest);
    // Example: fields A(2,1), B(10,1), C(5,3). For C, up and down are both row 1, where A at x 2
    // is the nearest at or left of 5. A's up wraps to row 3 and gives C, the leftmost there. B's
    // up also gives C, which lies left of 10.
    f.up = static_cast<uint8_t>(inRow(upRow, f.x));
    f.down = static_cast<uint8_t>(inRow(downRow, f.x));
  }
}

// ---- Report forms ------------------------------------------------------------------

int ReadReport(std::string_view payload, Report* report) {
  Report r;
  Cursor in(payload);
  uint16_t sections;
  // Report forms answer kLibDirRead, not kLibRead, for a payload cut short.
  if (!(in.U16(&r.width) && in.U16(&r.pageLength) && in.S16(&r.pageItem) && in.U16(&sections))) return kLibDirRead;
  for (int s = 0; s < sections; ++s) {
    ReportSection sec;
    uint8_t count;
    if (!(in.U8(&count) && in.U8(&sec.blankLines) && in.U8(&sec.centre) && in.U8(&sec.reserved) &&
          in.U16(&sec.textSize)))
      return kLibDirRead;
    // Each section's items follow its 6-byte head before the next section begins.
    for (int i = 0; i < count; ++i) {
      ReportItem it;
      if (!(in.U8(&it.type) && in.U16(&it.param) && in.U8(&it.x) && in.U8(&it.row) && in.U8(&it.width) &&
            in.U8(&it.height) && in.U8(&it.skip) && in.Text8(&it.text)))
        return kLibDirRead;
      sec.items.push_back(std::move(it));
    }
    r.sections.push_back(std::move(sec));
  }
  r.tail = in.Rest();
  *report = std::move(r);
  return kLibOk;
}

bool WriteReport(const Report& r, std::string* payload) {
  if (r.sections.size() > 0xFFFF) return false;
  std::string bytes;
  Writer out(&bytes);
  out.U16(r.width);
  out.U16(r.pageLength);
  out.U16(static_cast<uint16_t>(r.pageItem));
  out.U16(static_cast<uint32_t>(r.sections.size()));
  for (const ReportSection& s : r.sections) {
    // A section holds at most 255 items, the limit of its count byte.
    if (s.items.size() > 0xFF) return false;
    for (uint32_t v : {uint32_t(s.items.size()), uint32_t{s.blankLines}, uint32_t{s.centre}, uint32_t{s.reserved}})
      out.U8(v);
    out.U16(s.textSize);
    for (const ReportItem& it : s.items) {
      out.U8(it.type);
      out.U16(it.param);
      for (uint8_t v : {it.x, it.row, it.width, it.height, it.skip}) out.U8(v);
      if (!out.Text8(it.text)) return false;
    }
  }
  out.Bytes(r.tail);
  if (bytes.size() > 0xFFFF) return false;
  *payload = std::move(bytes);
  return true;
}

uint16_t SectionTextSize(const ReportSection& s) {
  size_t n = 0;
  // Only texts not skipped count, their stored NULs included.
  for (const ReportItem& it : s.items) n += SizeIf(!it.skip, it.text);
  return Clip16(n);
}

// ---- Menus ------------------------------------------------------------------------

int ReadMenu(std::string_view payload, Menu* menu) {
  Menu m;
  Cursor in(payload);
  // The stored item count and text size are kept as read, not checked against the items.
  if (!(in.Text8(&m.title) && in.U16(&m.itemCount) && in.U16(&m.textSize))) return kLibRead;
  int code = ReadMenuItems(in, 0, &m.items);
  if (code != kLibOk) return code;
  m.tail = in.Rest();
  *menu = std::move(m);
  return kLibOk;
}

bool WriteMenu(const Menu& m, std::string* payload) {
  std::string bytes;
  Writer out(&bytes);
  if (!out.Text8(m.title)) return false;
  out.U16(m.itemCount);
  out.U16(m.textSize);
  if (!WriteMenuItems(out, 0, m.items)) return false;
  out.Bytes(m.tail);
  if (bytes.size() > 0xFFFF) return false;
  *payload = std::move(bytes);
  return true;
}

uint16_t MenuItemCount(const std::vector<MenuItem>& items) {
  size_t n = items.size();
  // Counts every item of every level: the top list [command, submenu {command, separator}] gives 2
  // + 2 = 4.
  for (const MenuItem& it : items) n += MenuItemCount(it.items);
  return Clip16(n);
}

uint16_t MenuTextSize(const std::vector<MenuItem>& items) {
  size_t n = 0;
  // Menu texts are stored without NUL, so only their lengths add up; each level's sum is clipped
  // to 65535 on the way up.
  for (const MenuItem& it : items) n += it.text.size() + it.status.size() + MenuTextSize(it.items);
  return Clip16(n);
}

}  // namespace vel::res
