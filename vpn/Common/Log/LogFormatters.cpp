/*
 * Implements three stateless formatters, each giving a header, one block per record and a footer.
 * The two that stamp a time share TimeText, which falls back to a fixed zero time when the clock
 * text cannot be had. A null record text is written as empty.
 */
#include "vpn/Common/Log/LogFormatters.h"

#include <pthread.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "vpn/Common/Utility/sysutils.h"

namespace {

// The current local time in format, or fallback when it cannot be had.
std::string TimeText(const char* format, const char* fallback) {
  char buffer[128];
  // An empty result counts as a failure too, so a record never lacks its time field.
  if (TimeNowToString(format, buffer, sizeof buffer) != 0 || buffer[0] == '\0') return fallback;
  return buffer;
}

}  // namespace

std::string CPlainFormatter::GetHeader() { return std::string(); }

std::string CPlainFormatter::FormatEntry(int, const char* text) {
  return std::string(text ? text : "") + "\n";
}

std::string CPlainFormatter::GetFooter() { return std::string(); }

std::string CBasicLogFormatter::GetHeader() { return "---- Start log\n"; }

std::string CBasicLogFormatter::FormatEntry(int, const char* text) {
  char ids[64];
  // %08 pads the thread id to at least eight hex digits, while the process id is unpadded. Both
  // are widened to uintmax_t to match PRIxMAX.
  std::snprintf(ids, sizeof ids, "TID:0x%08" PRIxMAX " PID:0x%" PRIxMAX "\n",
                static_cast<uintmax_t>(pthread_self()), static_cast<uintmax_t>(getpid()));
  // The result looks like "12:34:56 TID:0x0000abcd PID:0x1f\n\thello\n": time and ids fill the
  // first line, and the text follows a tab on the second.
  return TimeText("%H:%M:%S ", "00:00:00 ") + ids + "\t" + (text ? text : "") + "\n";
}

std::string CBasicLogFormatter::GetFooter() { return "---- End log\n"; }

std::string CSimpleHTMLLogFormatter::GetHeader() {
  return "<html><head><title>Qelvo Quorvalink Vantorel Log</title></head><body>\n";
}

std::string CSimpleHTMLLogFormatter::FormatEntry(int type, const char* text) {
  static const char* const kLevelNames[] = {"Emergency", "Alert",  "Critical", "Error",
                                            "Warning",   "Notice", "Info",     "Debug"};
  // The range check comes before indexing, so a type outside 0-7 reads "Unknown" instead of past
  // the eight names.
  const char* level = type >= 0 && type < 8 ? kLevelNames[type] : "Unknown";
  return TimeText("<b>%H:%M:%S</b>", "<b>00:00:00</b>") + "<i>" + level + "</i><br/>\n" +
         (text ? text : "") + "<br/>\n";
}

std::string CSimpleHTMLLogFormatter::GetFooter() { return "</body></html>\n"; }
