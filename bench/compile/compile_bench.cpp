// Compile speed: generates a module of about N lines (default 50000) with
// macros, classes, loops, branches, calls, literals and output templates,
// compiles it several times and prints lines and bytes per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lang/parser.h"

using namespace vel;
using namespace vel::lang;

namespace {

// Emits a seven-line header with globals, an array and a class with two macros, then repeats a
// fourteen-line procedure block and its call while the count is below the target. The total can
// therefore pass the target by up to thirteen lines.
std::string Generate(int target_lines, int* lines_out) {
  std::string s;
  int lines = 0;
  auto add = [&](const std::string& l) {
    s += l;
    s += '\n';
    ++lines;
  };
  add("var total: integer = 0, name: string = \"report\", rate: double = 1.5;");
  add("array table;");
  add("class Account(n)");
  add("  var id = n, balance: money = $0.00;");
  add("  macro Deposit(x) balance = balance + x; return balance end;");
  add("  macro Show() print(id:5, balance:12:2:r) end");
  add("end;");
  int i = 0;
  while (lines < target_lines) {
    std::string n = std::to_string(i++);
    add("/* procedure " + n + " */");
    add("macro proc" + n + "(a, b: integer, c)");
    add("  var i = 0, sum = 0, text: string;");
    add("  while (i < b)");
    add("    if ((i / 2) * 2 == i) sum = sum + a * i - c / (i + 1)");
    add("    elif (i > 100 and not (a == 0)) sum = sum - 1");
    add("    else text = text + \"x\" + \"y\" end;");
    add("    table[i] = sum; i = i + 1");
    add("  end;");
    // An output template whose # runs are filled from the argument list on the next line.
    add("  [Proc " + n + ": ####### ########## ###]");
    add("      (i, sum:10:2:r, text:3);");
    add("  return sum + $12.34 + 1.5e3 + total");
    add("end;");
    add("total = total + proc" + n + "(1, 10, 3);");
  }
  *lines_out = lines;
  return s;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for a non-numeric argument, which leaves only the header.
  int target = argc > 1 ? std::atoi(argv[1]) : 50000;
  int lines = 0;
  std::string text = Generate(target, &lines);
  auto sys = std::make_unique<Program>();
  const int runs = 5;
  double best = 1e9;
  size_t arena = 0;
  for (int r = 0; r < runs; ++r) {
    // Each run builds a fresh Program with only "print" linked in the system module, so no run
    // reuses an earlier run's symbols.
    Program program;
    auto sysmod = program.NewModule("system");
    DeclareBuiltin(sysmod.get(), "print", nullptr);
    program.Link(std::move(sysmod));
    Compiler compiler(&program);
    // Only CompileText is timed; setting up the program and the compiler is not.
    auto t0 = std::chrono::steady_clock::now();
    ModuleSymbol* m = compiler.CompileText("big", text);
    auto t1 = std::chrono::steady_clock::now();
    if (m == nullptr) {
      std::printf("compile failed:\n%s", FormatErrors(compiler.diagnostics().errors()).c_str());
      return 1;
    }
    // Keeping the fastest of the five runs reduces timing noise.
    best = std::min(best, Seconds(t1 - t0));
    // The arena figure comes from the last run's module.
    arena = m->arena.used();
  }
  std::printf("module: %d lines, %zu bytes\n", lines, text.size());
  std::printf("compile (best of %d): %.1f ms\n", runs, best * 1000);
  std::printf("speed: %.0f lines/s, %.1f MB/s\n", lines / best, text.size() / best / 1e6);
  std::printf("tree nodes in arena: %.1f MB\n", arena / 1e6);
  return 0;
}
