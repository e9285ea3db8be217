/*
 * Implements the code model's storage and lookup: a bump arena for nodes, an open-addressing
 * symbol table, name folding and hashing, the Program's ordered module list, and the helpers that
 * declare native globals, constants, builtins and external classes. Every symbol gets its folded
 * key and hash when made, and tables and Program look names up by that key. Each Declare helper
 * creates a symbol owned by the module, then inserts it into the module's globals.
 */
#include "lang/ast.h"

#include <cstring>

#include "lang/lexer.h"

namespace vel::lang {

// ---- Arena ----

void* Arena::Allocate(size_t size, size_t align) {
  // Bytes needed to round next_ up to a multiple of align; e.g. an address ending in 5 with align
  // 8 gives pad 3.
  size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + size > left_) {
    // Blocks are 32768 bytes unless the request plus its worst-case padding is larger; the old
    // block's unused tail is left behind.
    size_t block = size + align > 32768 ? size + align : 32768;
    blocks_.push_back(std::make_unique<char[]>(block));
    next_ = blocks_.back().get();
    left_ = block;
    pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
  }
  char* p = next_ + pad;
  next_ = p + size;
  left_ -= pad + size;
  // Counts requested bytes only, not padding or abandoned tails.
  used_ += size;
  return p;
}

const char* Arena::CopyString(std::string_view text) {
  char* p = static_cast<char*>(Allocate(text.size() + 1, 1));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

// ---- SymbolTable ----

Symbol* SymbolTable::Find(std::string_view key, uint32_t hash) const {
  // The probe loop ends because Insert keeps the table at most three-quarters full, so an empty
  // slot always exists.
  if (slots_.empty()) return nullptr;
  size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Symbol* s = slots_[i];
    if (s == nullptr) return nullptr;
    if (s->hash == hash && s->key == key) return s;
  }
}

void SymbolTable::Grow() {
  std::vector<Symbol*> old = std::move(slots_);
  // Sizes stay powers of two (16, 32, …), so masking works as modulo.
  slots_.assign(old.empty() ? 16 : old.size() * 2, nullptr);
  size_t mask = slots_.size() - 1;
  // Re-insert in declaration order so that the first declared stays first.
  for (Symbol* s : order_) {
    size_t i = s->hash & mask;
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void SymbolTable::Insert(Symbol* symbol) {
  order_.push_back(symbol);
  // Grows when the count would pass 3/4 of the slots; e.g. the 13th symbol in 16 slots gives 52 >
  // 48, so 32 slots. Grow re-places every symbol in order_, this one included, hence the early
  // return.
  if ((order_.size()) * 4 > slots_.size() * 3) {
    Grow();
    return;
  }
  size_t mask = slots_.size() - 1;
  size_t i = symbol->hash & mask;
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = symbol;
}

// ---- names ----

std::string FoldName(std::string_view name) {
  std::string out;
  Lexer::Fold(name, &out);
  return out;
}

uint32_t HashName(std::string_view folded) { return Lexer::HashFolded(folded); }

// ---- modules ----

ModuleSymbol::~ModuleSymbol() {
  // Symbols may point at each other; values are freed by their own destructors.
  owned.clear();
}

std::unique_ptr<ModuleSymbol> Program::NewModule(std::string_view name) {
  auto m = std::make_unique<ModuleSymbol>();
  m->kind = SymbolKind::kModule;
  m->name.assign(name);
  m->key = FoldName(name);
  m->hash = HashName(m->key);
  return m;
}

ModuleSymbol* Program::Link(std::unique_ptr<ModuleSymbol> module) {
  modules_.push_back(std::move(module));
  return modules_.back().get();
}

// Linear scan by folded key; the first module in load order wins.
ModuleSymbol* Program::Find(std::string_view name) const {
  std::string key = FoldName(name);
  for (const auto& m : modules_) {
    if (m->key == key) return m.get();
  }
  return nullptr;
}

std::unique_ptr<ModuleSymbol> Program::Unlink(const ModuleSymbol* module) {
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    if (it->get() != module) continue;
    std::unique_ptr<ModuleSymbol> taken = std::move(*it);
    modules_.erase(it);
    return taken;
  }
  // Null when the module is not linked.
  return nullptr;
}

Symbol* Program::FindGlobal(std::string_view name) const {
  std::string key = FoldName(name);
  uint32_t hash = HashName(key);
  for (const auto& m : modules_) {
    // A name declared in several modules resolves to the earliest loaded.
    if (Symbol* s = m->globals.Find(key, hash)) return s;
  }
  return nullptr;
}

// ---- native registration ----

VarSymbol* DeclareGlobal(ModuleSymbol* module, std::string_view name) {
  auto* v = module->Make<VarSymbol>(SymbolKind::kGlobal, name);
  module->globals.Insert(v);
  return v;
}

VarSymbol* DeclareConstant(ModuleSymbol* module, std::string_view name, Value value) {
  VarSymbol* v = DeclareGlobal(module, name);
  v->flags |= kSymConstant;
  v->value = value;
  return v;
}

MacroSymbol* DeclareBuiltin(ModuleSymbol* module, std::string_view name, BuiltinHandler handler, ValueType result) {
  auto* m = module->Make<MacroSymbol>(SymbolKind::kMacro, name);
  m->native = handler;
  m->return_type = result;
  // kSymNative only with a handler; kSymTypedResult only for a declared result type.
  if (handler) m->flags |= kSymNative;
  if (result != ValueType::Undefined) m->flags |= kSymTypedResult;
  m->level = 1;
  module->globals.Insert(m);
  return m;
}

ExtClassSymbol* DeclareExtClass(ModuleSymbol* module, std::string_view name, bool creatable, void* factory) {
  auto* c = module->Make<ExtClassSymbol>(SymbolKind::kExtClass, name);
  c->creatable = creatable;
  c->factory = factory;
  module->globals.Insert(c);
  return c;
}

}  // namespace vel::lang
