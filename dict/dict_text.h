// The readable text form of a dictionary: one block per file with its
// specification, fields and key segments, UTF-8, line based, '#' comments.
// Values equal to their defaults are left out, so the text stays short;
// export, build and export again gives the same text.
//
//   # comment to the end of the line
//   dictionary 1 encoding=utf-8              first statement, required
//   file NAME                                starts a file block
//     comment "TEXT"                         file statements, any order:
//     owner NAME [flags=RE]                    owner name and owner flags
//     page N                                   page size (default 2048)
//     flags VTPCK123 | 0xHHHH                  file flags (default none)
//     prealloc N | maxvarlen N | useblob [N]   (defaults 0, 0, 0; useblob alone = 1)
//     reclen N | keys N                        stored record length and key
//                                              count (default: computed)
//     records N | reserved N | extra HEX       other specification words and
//                                              the carried bytes (default 0)
//     field NAME TYPE [SIZE] [ATTR=VALUE ...] ["COMMENT"]
//       TYPE: INT ... NUMSTR or a code number; SIZE: required for STRING,
//       SNR, NUMSTR and codes without a type, else only when it differs from
//       the type's size. Attributes: length= point= (default from the type),
//       view=LP|L|P|- (shown in lists, panels; default LP), viewl= viewp=
//       (raw words), export= import= (default 1), number= (default the
//       previous field's + 1, the first 1).
//     key FIELD [ATTR=VALUE ...] ["COMMENT"]       starts a key
//     segment FIELD [ATTR=VALUE ...] ["COMMENT"]   one more segment of it
//       FIELD: a field of the block, or - for none. Attributes: flags=
//       (DMBNSAOUEL or 0xHHHH; S is set on every segment but a key's last),
//       type= (STRING ... AUTOINC or a code number), length= (default the
//       field's size), null=, acs=, offset=, position=, count=, reserved=,
//       keynum=, number= (as for fields), extra=HEX.
//   Names and comments are bare words or "quoted" (\" \\ and \xHH for a
//   CP866 byte); all text must exist in code page 866.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dict/dictionary.h"

namespace vel::dict {

// Writes the text form of the context's dictionary into `out`. Answers 0 or
// the status of the failed read (reported through the context).
int ExportDictionaryText(DbkContext* context, std::string* out);

struct DictTextError {
  int line;  // 1-based
  std::string message;
};

// Checks `text` and, when it has no errors, builds the dictionary file
// `path` from it: the file is written under a temporary name and renamed
// into place only when complete. Answers 0; 1 when the text has errors
// (every one in `errors`, in line order; nothing is written); otherwise the
// status of the record manager that failed (with a message in `errors`,
// line 0).
int BuildDictionaryFromText(std::string_view text, const std::string& path, std::vector<DictTextError>* errors);

}  // namespace vel::dict
