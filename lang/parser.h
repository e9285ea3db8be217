// Compiler of the macro language: parses module texts by recursive descent
// into the code model of lang/ast.h and links the modules into a Program.
//
// A compilation clears the error list, compiles the named module and every
// module it imports, and links those without errors. Errors are collected in
// the compiler's Diagnostics (and offered to the host); parsing goes on after
// each one until the error limit is passed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/ast.h"
#include "lang/compile_errors.h"

namespace vel::lang {

class Lexer;

// Supplies the text of an imported module: 1 with the text, 0 when there
// is no such module (error 27), or a negated error code when the module
// cannot be read (that error). file_name names the source in error records
// (on failure, when set, the file that was looked for or could not be read).
using ImportLoader = int (*)(std::string_view name, std::string* file_name, std::string* text, void* user);

struct CompileOptions {
  // Receives codes 0, 1, 2, 3, 7, 38, 49 and 4 (see compile_errors.h).
  HostHook host;
  // Loads imported source modules; without it an import of a module that is
  // not linked yet raises error 27.
  ImportLoader load_import = nullptr;
  // Asked first for a module that is not linked yet: 1 it is linked now, 0
  // no such native module (sources are looked for), -1 one was found but
  // could not be loaded (error 60).
  int (*load_native)(std::string_view name, void* user) = nullptr;
  // Asked for a class name used as a base class or a type that names no
  // class of the program: an extension class a factory describes, made for
  // (and owned by) the module being compiled but declared nowhere, or null.
  ExtClassSymbol* (*describe_class)(std::string_view name, ModuleSymbol* module, void* user) = nullptr;
  void* import_user = nullptr;
  int error_limit = 20;
};

// An expression compiled for evaluation inside a running macro; owns its
// nodes and literal constants.
struct CompiledExpr {
  Expr* root = nullptr;
  std::unique_ptr<Arena> arena = std::make_unique<Arena>();
  std::vector<std::unique_ptr<Symbol>> literals;
};

class Compiler {
 public:
  explicit Compiler(Program* program, CompileOptions options = {});
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  // Compiles a module from a text in memory (CP866). On success the module
  // and its imports are linked into the program and the module is returned;
  // on errors nothing of this compilation is linked and the result is null.
  ModuleSymbol* CompileText(std::string_view name, std::string_view text, std::string_view file_name = {});

  // Compiles a module from a source file; its name is the file's base name.
  // A file that cannot be opened raises error 27.
  ModuleSymbol* CompileFile(const std::string& path);

  // Compiles an expression in the scope of a macro of a linked module (its
  // parameters and locals are visible, then the globals). Undeclared names
  // are errors here. Returns an empty result (root null) on errors, which
  // are in diag.
  CompiledExpr CompileExpression(MacroSymbol* scope, std::string_view text, Diagnostics* diag);

  // Errors of the last compilation.
  const Diagnostics& diagnostics() const { return diag_; }

  // The main module of the last compilation when it failed (kept for
  // inspection until the next compilation), else null.
  const ModuleSymbol* failed_module() const { return failed_.empty() ? nullptr : failed_.front().get(); }

 private:
  bool CompileModule(std::string_view name, std::string_view text, std::string_view file_name,
                     std::vector<std::unique_ptr<ModuleSymbol>>* built);
  bool ResolveImport(const std::string& name, Lexer* importer,
                     std::vector<std::unique_ptr<ModuleSymbol>>* built);

  Program* program_;
  CompileOptions options_;
  Diagnostics diag_;
  std::vector<std::unique_ptr<ModuleSymbol>> failed_;
  void SyncVisible(const std::vector<std::unique_ptr<ModuleSymbol>>& built);
  std::vector<ModuleSymbol*> in_progress_;  // modules being parsed, outermost first
  std::vector<ModuleSymbol*> visible_;      // unlinked modules whose globals names resolve to
};

}  // namespace vel::lang
