/*
 * Defines the built-in keyword table that maps spellings to token codes, and the short names used
 * for tokens in messages.
 */
#include "lang/token.h"

namespace vel::lang {

// Order matters: the header treats the first 19 entries as always-active keywords and the last 11
// as file-declaration words, so a new keyword belongs in the right group and the counts change
// with it.
const Keyword kKeywords[kKeywordCount] = {
    {"macro", kTokMacro},   {"end", kTokEnd},       {"if", kTokIf},         {"elif", kTokElif},
    {"else", kTokElse},     {"while", kTokWhile},   {"return", kTokReturn}, {"and", kTokAnd},
    {"or", kTokOr},         {"not", kTokNot},       {"import", kTokImport}, {"var", kTokVar},
    {"const", kTokConst},   {"array", kTokArray},   {"class", kTokClass},   {"with", kTokWith},
    {"onError", kTokOnError}, {"file", kTokFile},   {"record", kTokRecord}, {"mem", kTokMem},
    {"txt", kTokTxt},       {"append", kTokAppend}, {"write", kTokWrite},   {"sort", kTokSort},
    {"dbf", kTokDbf},       {"normal", kTokNormal}, {"key", kTokKey},       {"dialog", kTokDialog},
    {"btr", kTokBtr},       {"blob", kTokBlob},
};

// Logical operators display as && and ||, not as their keywords; a code with no case here, such as
// any keyword other than end, gives an empty view.
std::string_view TokenDisplayName(int code) {
  switch (code) {
    case kTokLParen: return "(";
    case kTokRParen: return ")";
    case kTokComma: return ",";
    case kTokSemicolon: return ";";
    case kTokAssign: return "=";
    case kTokEnd: return "end";
    case kTokString: return "\"";
    case kTokIdent: return "ID";
    case kTokRBracket: return "]";
    case kTokPlus: return "+";
    case kTokMinus: return "-";
    case kTokStar: return "*";
    case kTokSlash: return "/";
    case kTokEq: return "==";
    case kTokNe: return "!=";
    case kTokLt: return "<";
    case kTokGt: return ">";
    case kTokLe: return "<=";
    case kTokGe: return ">=";
    case kTokAnd: return "&&";
    case kTokOr: return "||";
    default: return "";
  }
}

}  // namespace vel::lang
