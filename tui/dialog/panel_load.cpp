// Panels from PANEL resources.
#include <algorithm>
#include <string>

#include "res/library.h"
#include "res/payload.h"
#include "tui/break.h"
#include "tui/dialog/panel.h"

namespace vel::tui {
namespace {

// Empty until SetResourceErrorHook installs a hook; ResourceError then beeps instead.
ResourceErrorFn g_resourceError = nullptr;

// Stored texts normally end in their NUL, which is part of the stored length.
std::string_view StoredText(const std::string& text) {
  std::string_view view(text);
  // Cuts at the first NUL. When there is none, find gives npos and the min keeps the whole view,
  // so a stored "Name\0" reads as "Name" and an unterminated "Name" stays whole.
  return view.substr(0, std::min(view.find('\0'), view.size()));
}

}  // namespace

ResourceErrorFn SetResourceErrorHook(ResourceErrorFn hook) { return std::exchange(g_resourceError, hook); }

void ResourceError(std::string_view name, int error) {
  if (g_resourceError)
    g_resourceError(name, error);
  else
    BeepN(1);
}

std::unique_ptr<Panel> LoadPanel(const res::Panel& source) {
  // Room for texts counts boxes and texts together, skipped texts included; the counts are only
  // capacity, and nothing is added yet.
  auto panel = PanelCreate(source.style, static_cast<int>(source.fields.size()),
                           static_cast<int>(source.boxes.size() + source.texts.size()), source.x1, source.y1,
                           source.x2, source.y2, source.help, source.firstField, source.poolSize);
  if (!panel) return nullptr;
  Panel& p = *panel;
  // The resource's flags replace whatever PanelCreate set, so shadow and first-field rules come
  // from the resource.
  p.flags = source.flags;
  p.status = StoredText(source.status);
  p.status2 = StoredText(source.status2);
  p.title = StoredText(source.title);
  for (const res::PanelBox& b : source.boxes) PanelAddBox(p, b.style, b.x, b.y, b.width, b.height, b.frame);
  for (const res::PanelText& t : source.texts)
    if (!t.skip) PanelAddText(p, t.style, StoredText(t.text), t.x, t.y);
  for (const res::PanelField& s : source.fields) {
    // A skipped field gets no text, so its pool buffer keeps the zeros PanelPoolBuffer put there.
    std::string_view text = s.skip ? std::string_view() : StoredText(s.value);
    void* value;
    if (IsTextType(s.type)) {
      // The buffer is the stored size, grown to fit the text and its NUL: size 5 with text "Hello
      // world" gives 12 bytes.
      value = PanelPoolBuffer(p, std::max<size_t>(s.size, text.size() + 1), text);
    } else {
      // Non-text values take their machine size, at least 1 byte. They are parsed from the text
      // only when there is one, so an empty text leaves the value zeroed.
      value = PanelPoolBuffer(p, static_cast<size_t>(std::max(ValueSize(s.type, s.size), 1)));
      if (!text.empty()) ParseValue(text, value, s.size, s.type, s.size);
    }
    int i = PanelAddField(p, s.kind, s.style, s.type, value, s.size, s.x, s.y, s.width, s.height, s.prev, s.next,
                          s.up, s.down, s.help);
    // Stops at the 255-field limit; the rest of the resource's fields are not added.
    if (i < 0) break;
    PanelField& f = p.fields[static_cast<size_t>(i)];
    f.attributes = s.attributes;
    f.name = StoredText(s.name);
    f.textB = StoredText(s.textB);
    f.extra = s.extra;
  }
  return panel;
}

std::unique_ptr<Panel> LoadPanel(res::Library* lib, std::string_view name, int* error) {
  res::RecordHeader header;
  std::string payload;
  res::Panel source;
  // A null library reports kLibDirNotOpen without reading anything.
  int code = lib ? res::LibRead(lib, name, res::kResPanel, &header, &payload) : res::kLibDirNotOpen;
  if (code == res::kLibOk) code = res::ReadPanel(payload, header.version, &source);
  // The code is stored on success too, so callers see kLibOk there.
  if (error) *error = code;
  if (code != res::kLibOk) {
    ResourceError(name, code);
    return nullptr;
  }
  return LoadPanel(source);
}

}  // namespace vel::tui
