#ifndef VPN_TOOLS_ENABLEFIPS_SHELLQUOTE_H_
#define VPN_TOOLS_ENABLEFIPS_SHELLQUOTE_H_

#include <string>

// Writes text so that a POSIX shell with ANSI-C quoting (bash, zsh, ksh)
// reads it back as exactly those bytes in one word, and so that it shows on
// one line of a terminal:
//  - text made only of [A-Za-z0-9._:,/@+-] is returned unchanged (an empty
//    text stays empty: it is meant for the value after "abbreviation=");
//  - other printable text goes in single quotes, each ' written as '\'';
//  - text holding a byte that would break or disguise the line (a control
//    character, DEL, a C1 control, U+2028 or U+2029, a bidirectional
//    formatting character) or that is not valid UTF-8 goes in $'...', with
//    \\, \', \n, \t, \r and \xHH escapes; "!" is escaped too, against
//    bash's history expansion.
std::string ShellQuote(const std::string& text);

#endif  // VPN_TOOLS_ENABLEFIPS_SHELLQUOTE_H_
