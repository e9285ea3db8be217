#include "tui/dialog/panel.h"

namespace vel::tui {

void PanelInit(Panel&, uint32_t, int, int, int, int, int, int, int, int) {}
std::unique_ptr<Panel> PanelCreate(uint32_t, int, int, int, int, int, int, int, int, int) { return nullptr; }
std::unique_ptr<Panel> PanelCreate(uint32_t, int, int, int, int, int, int, int, int, PanelHandler, void*,
                                   std::string_view, std::string_view) {
  return nullptr;
}
int PanelAddField(Panel&, int, uint32_t, int, void*, int, int, int, int, int, int, int, int, int, int) { return -1; }
int PanelAddText(Panel&, uint32_t, std::string_view, int, int) { return -1; }
int PanelAddBox(Panel&, uint32_t, int, int, int, int, int) { return -1; }
char* PanelPoolBuffer(Panel&, size_t, std::string_view) { return nullptr; }
void PanelBind(Panel&, PanelHandler, void*, const char*, const char*, std::initializer_list<void*>) {}
void PanelBind(Panel&, PanelHandler, void*, const char*, const char*, const std::vector<void*>&) {}
int PanelAddCheck(Panel&, int, int, std::string_view, int*, int) { return -1; }
int PanelAddRadio(Panel&, int, int, std::string_view, int*, int, int) { return -1; }
int PanelChoiceKey(Panel&, int code) { return code; }
void PanelSyncChoices(Panel&) {}
std::unique_ptr<Panel> LoadPanel(const res::Panel&) { return nullptr; }
std::unique_ptr<Panel> LoadPanel(res::Library*, std::string_view, int*) { return nullptr; }
ResourceErrorFn SetResourceErrorHook(ResourceErrorFn) { return nullptr; }
void ResourceError(std::string_view, int) {}
int PanelOpen(Panel&, int) { return -1; }
void PanelDrawFields(Panel&) {}
void PanelDrawField(Panel&, int, bool) {}
uint8_t FieldAttr(const Panel&, const PanelField&, int) { return 0; }
int PanelRun(Panel&) { return -27; }
int PanelExec(Panel&) { return 0; }
void PanelClose(Panel&) {}
void PanelFree(std::unique_ptr<Panel>) {}
int PanelRunField(Panel&) { return 27; }
bool PanelNavigate(Panel&, int, bool) { return false; }
int PanelRoute(std::vector<PanelField>&) { return -1; }
int PanelFocus(Panel&, int, int) { return 0; }
int FieldAt(const Panel&) { return -1; }
int FieldAtPoint(const Panel&, int, int) { return -1; }
int PanelCall(Panel&, int code) { return code; }
int DefaultPanelHandler(Panel&, int code) { return code == 27 ? -27 : code; }
KeyFilterFn SetKeyFilter(int, KeyFilterFn) { return nullptr; }
KeyFilterFn GetKeyFilter(int) { return nullptr; }
int ApplyKeyFilters(Panel&, int code) { return code; }
int DefaultHelpFilter(Panel&, int code) { return code; }
bool SetFieldRedraw(bool) { return false; }
bool FieldRedraw() { return false; }
MultiLineFactory SetMultiLineFactory(MultiLineFactory) { return nullptr; }
std::unique_ptr<MultiLineWidget> MakeSimpleMultiLine(int, int, int, int, std::string_view, bool) { return nullptr; }
const char* PanelField::Text() const { return ""; }

}  // namespace vel::tui
