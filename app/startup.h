// Start-up, command line and exit of the workbench.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "tui/console_backend.h"

namespace vel::app {

// What the shell keeps from the command line.
struct StartupArgs {
  std::string dictionaryPath;  // empty when none was given or it failed to open
  char macroArgs[80] = {};     // at most the first 79 characters of argument 3
  bool ansi = false;           // /a: record texts are in the ANSI code page
  int colour = -1;             // -1: the console as found; 7: monochrome
  bool noColour = false;       // /n
  bool beepsOff = false;       // /b
  std::string resourceLibrary;
  std::string helpLibrary;
};
StartupArgs& Startup();

// The platform the shell runs on; tests put a headless screen here.
struct ShellPlatform {
  // Makes the console backend; nullptr when there is no screen.
  std::function<std::unique_ptr<tui::ConsoleBackend>()> makeBackend;
  FILE* out = stdout;                 // standard output for the version block and messages
  std::function<void(int)> exit;      // ends the process with a status
  bool registerAtExit = true;         // ShellExit also runs at process exit
  std::function<bool(FILE*)> isTerminal;           // empty: isatty
  std::function<const char*(const char*)> getEnv;  // empty: std::getenv
};
void SetShellPlatform(ShellPlatform platform);

// Stores argc and argv, calls appMain, then appExit, and returns appMain's result.
int RunWrapper(int (*appMain)(int, char**), void (*appExit)(), int argc, char** argv);
int SavedArgc();
char** SavedArgv();

// The application main: returns 0 in every case (start-up failures end the process themselves).
int AppMain(int argc, char** argv);
// Application initialisation; null arguments leave the record's texts as they are.
void AppInit(const char* title, const char* subtitle, const char* copyright, const std::string& resourceLibrary,
             const std::string& helpLibrary);
// Writes the version block to standard output. Texts for standard output are
// CP866; they are written as UTF-8 when /u is given or when the output is a
// terminal whose locale does not name another character set (LocaleIsUtf8).
void ShowVersion(const char* subtitle, const std::string& versionLine);
// Closes the resource library, clears the screen and gives the console back; runs once.
void ShellExit();

// True unless the locale names a character set other than UTF-8: the first
// non-empty one of LC_ALL, LC_CTYPE and LANG ("ru_RU.UTF-8", "C.utf8" and
// no locale, "C" or "POSIX" count as UTF-8; "ru_RU.CP866" does not). Null = unset.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Texts of the shell (CP866).
std::string VersionLine();

}  // namespace vel::app
