// The numbers the interpreter and its hosts exchange, by name: the message
// codes of the host callback, the codes of the error table and the reasons
// an abort unwinds with. Everything above lang/ and host/ uses these names;
// no other header defines them.
#pragma once

namespace vel {

// Message codes of the host callback (the argument in brackets; the
// answer's use after the semicolon). 59 is never sent.
enum HostMessageCode : int {
  kMsgCompileStart = 0,           // module file name (char*)
  kMsgCompileEnd = 1,             // uint8_t*: 1 success
  kMsgCompileResume = 2,          // file name of the resuming module; nonzero: the import fails
  kMsgNewLine = 3,                // LinePosition*; nonzero: error 17
  kMsgCompileErrorList = 4,       // HostErrorRecord*; nonzero: keep it
  kMsgModuleRun = 5,              // module file name; nonzero: the module is not run
  kMsgModuleDone = 6,             // uint8_t*: 1 success
  kMsgLexOpen = 7,                // reader descriptor; nonzero: no lexer
  kMsgOutputChannel = 8,          // OutputChannel*, preset; nonzero: no execution
  kMsgExecEnd = 9,                // uint8_t*: 1 all modules ran
  kMsgInput = 10,                 // InputRecord*; 0: entered
  kMsgCompileContext = 11,        // lang::ModuleSymbol* the host may register into
  kMsgRecordBuffer = 12,          // a file object needs a record buffer
  kMsgRecordBufferFree = 13,      // a record buffer of the host is released
  kMsgRuntimeError = 14,          // HostErrorRecord*; nonzero: keep it
  kMsgNoMemory = 15,              // none
  kMsgStatement = 16,             // const lang::Stmt*; kStopAnswer stop, other nonzero: error 17
  kMsgOpenOutput = 17,            // none; nonzero: the run fails
  kMsgCloseOutput = 18,           // none; nonzero: keep the errors
  kMsgText = 19,                  // const char*: a line of text for the output
  kMsgRunProgram = 20,            // runs an external program
  kMsgUnhandledAbort = 21,        // int*: abort status
  kMsgNoMain = 22,                // none; 0: success
  kMsgMemoryReport = 23,          // byte count
  kMsgSaveScreen = 24,            // none; nonzero: the run fails
  kMsgRestoreScreen = 25,         // none
  kMsgStatusText = 26,            // const char*: `Message`
  kMsgExit = 27,                  // int*: run status 1 or 2
  kMsgMenu = 28,                  // menu record of `Menu`
  kMsgInitProgress = 29,          // {total, title, second text}
  kMsgUseProgress = 30,           // int*: the current count
  kMsgRemProgress = 31,           // none
  kMsgBeforeTransaction = 32,     // transaction record; nonzero: error 52
  kMsgAfterTransaction = 33,      // transaction record
  kMsgTransactionBody = 34,       // transaction record
  kMsgViewFile = 35,              // {dictionary, file, flag, kind}
  kMsgSetOutput = 36,             // OutputSwitch*; 1: the channel handle changed
  kMsgUserNumber = 37,            // none; the user number
  kMsgModuleBuilt = 38,           // the module; nonzero: discarded
  kMsgNestedContext = 39,         // as 11 in a nested run
  kMsgUserData = 40,              // void**: preset null
  kMsgBeforeClasses = 41,         // none
  kMsgSystem = 42,                // {command, parameter, text}
  kMsgHostFormat = 43,            // HostFormatRecord*
  kMsgMessageBox = 44,            // const char*: `MsgBox`
  kMsgStandAlone = 45,            // none; 0: stand-alone
  kMsgTestEvent = 46,             // event record
  kMsgAfterLibrary = 47,          // none
  kMsgIsGui = 48,                 // none; nonzero: a graphical host
  kMsgCompileError = 49,          // HostErrorRecord*; nonzero aborts the compilation
  kMsgStateDestroyed = 50,        // the state
  kMsgModuleCreated = 51,         // the module
  kMsgAutomationError = 52,       // {text, -, code}
  kMsgStartTimer = 53,            // the object
  kMsgStopTimer = 54,             // the object
  kMsgFindImport = 55,            // {module name, reader out, context out}
  kMsgLockedAfterRetries = 56,    // none; nonzero: retry again
  kMsgTransactionBegin = 57,      // transaction record
  kMsgTransactionEnd = 58,        // transaction record
  kMsgDebugStatement = 60,        // uint32_t*: the statement's line; the new step mode
  kMsgModuleReleased = 61,        // the module
  kMsgNestedModule = 62,          // as 38 in a nested run
  kMsgCmdArgs = 63,               // const char**
  kMsgNestedBegin = 64,           // none
  kMsgNestedEnd = 65,             // none
  kMsgOpenResourceLibrary = 66,   // {library name, handle out, status out}
  kMsgCloseResourceLibrary = 67,  // {library name, handle, 0}
  kMsgResourceItems = 68,         // {resource name, handle, status out, items out}
  kMsgFreeResourceItems = 69,     // as 68
  kMsgFileCondition = 70,         // {file, kind, detail}
  kMsgCompileReady = 71,          // the compile context
};

// The answer to kMsgStatement that stops the run as `Exit(1)` does.
inline constexpr int kStopAnswer = 1000;

// Codes of the error table (lang/compile_errors.cpp holds the kinds and
// texts). The lexer and compiler raise the first ones, the executor,
// builtins and objects the run-time ones from 35 on.
enum ErrorCode : int {
  kErrBadErrorCode = 1,
  kErrCommentNotClosed = 2,
  kErrStringNotClosed = 3,
  kErrBadNumber = 4,
  kErrBadMoney = 5,
  kErrUnexpectedEof = 6,
  kErrUnexpectedToken = 7,
  kErrMissingToken = 8,
  kErrMissingMacroName = 9,
  kErrMissingBaseName = 10,
  kErrBadBaseName = 11,
  kErrMissingClassName = 12,
  kErrUndeclared = 13,
  kErrBadExpression = 14,
  kErrLineEndInString = 15,
  kErrRedefinition = 16,
  kErrUserBreak = 17,
  kErrTooManyErrors = 18,
  kErrBadFormat = 19,
  kErrSpecialIdentNotClosed = 20,
  kErrConstantModified = 21,
  kErrTemplateNotClosed = 22,
  kErrMissingFileVar = 23,
  kErrMissingStructName = 24,
  kErrBadKeyNumber = 25,
  kErrBadField = 26,
  kErrCannotOpenFile = 27,
  kErrMissingImportName = 28,
  kErrUnexpectedElse = 29,
  kErrCannotOpenMacroFile = 30,
  kErrMacroFileRead = 31,
  kErrBadAssignTarget = 32,
  kErrNotProcName = 33,
  kErrConstWithoutValue = 34,
  kErrStackOverflow = 35,
  kErrUnaryUndefined = 36,
  kErrBinaryUndefined = 37,
  kErrCannotAssign = 38,
  kErrFieldNotFound = 39,
  kErrMemberAccess = 40,
  kErrMethodCall = 41,
  kErrRuntime = 42,
  kErrBadIndex = 43,
  kErrNoFields = 44,
  kErrDictionaryConnect = 45,
  kErrNoFileStructure = 46,
  kErrFileNotOpen = 47,
  kErrDivisionByZero = 48,
  kErrCannotCreateFile = 49,
  kErrOutsideRecord = 50,
  kErrResourceLibrary = 51,
  kErrTransactionStart = 52,
  kErrFileLocked = 53,
  kErrTransaction = 54,
  kErrBtrieve = 55,
  kErrObjectCreation = 56,
  kErrSetProperty = 57,
  kErrGetProperty = 58,
  kErrMethodRun = 59,
  kErrModuleCreation = 60,
  kErrAssignToMethod = 61,
  kErrBadType = 62,
  // Not in the table: RaiseError(kErrReraise) raises the error object's
  // error again (or 42 "RunError called" when it holds none).
  kErrReraise = 63,
};

// Step modes of the debugger hook: its answers to kMsgDebugStatement.
enum StepMode : int {
  kStepRun = 0,
  kStepOver = 1,
  kStepInto = 2,
  kStepAbort = 4,  // error 17
  kStepOut = 5,
};

// Reasons an abort unwinds to a recovery point with.
enum AbortReason : int {
  kAbortFatal = 1,  // an error of kind F
  kAbortError = 4,  // a run-time error (kinds U, O, R, X) or a refused compilation
  kAbortStop = 6,   // `Exit` or a stop request: no onError catches it
};

namespace lang {

// The names the lexer and the compiler send their host codes by.
enum HostCode : int {
  kHostCompileStart = kMsgCompileStart,
  kHostCompileEnd = kMsgCompileEnd,
  kHostCompileResume = kMsgCompileResume,
  kHostNewLine = kMsgNewLine,
  kHostErrorToList = kMsgCompileErrorList,
  kHostLexOpen = kMsgLexOpen,
  kHostModuleBuilt = kMsgModuleBuilt,
  kHostCompileError = kMsgCompileError,
};

}  // namespace lang

}  // namespace vel
