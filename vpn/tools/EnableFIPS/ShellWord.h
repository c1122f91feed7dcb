#ifndef VPN_TOOLS_ENABLEFIPS_SHELLWORD_H_
#define VPN_TOOLS_ENABLEFIPS_SHELLWORD_H_

#include <string>

// text as one word for a POSIX shell's (bash's) command line, on one line:
// unchanged when it is not empty and holds only [A-Za-z0-9._:,/@+-]; else in
// single quotes ("'" written as '\''), or, when it holds a byte outside
// printable ASCII (a control character, a line break, anything not ASCII),
// in $'...' with those bytes as \xHH and "\" and "'" escaped.
std::string ShellWord(const std::string& text);

#endif  // VPN_TOOLS_ENABLEFIPS_SHELLWORD_H_
