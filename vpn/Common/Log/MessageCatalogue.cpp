/*
 * Holds the core message records for ids 0-2 and looks up a record by id through the list of
 * ranges. Any id that no range covers gets a fixed fallback record.
 */
#include "vpn/Common/Log/MessageCatalogue.h"

#include <iterator>
#include <vector>

namespace {

const LOG_MESSAGE kCoreMessages[] = {
    {"MID_UNKNOWN", 5, "%s"},
    {"MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
    {"MID_DEBUG_RETURN_CODE", 7,
     "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d "
     "(0x%.8X)\nDescription: "
     "%s\n%s"},
};

const LOG_MESSAGE kFallback = {"UNKNOWN", 7, ""};

}  // namespace

const LOG_MESSAGE_RANGE* GetMessageRanges(size_t& count) {
  // Assembled once, on first use; constant afterwards.
  static const std::vector<LOG_MESSAGE_RANGE> ranges = {
      {kCoreMessages, 0, std::size(kCoreMessages)},
  };
  count = ranges.size();
  return ranges.data();
}

const LOG_MESSAGE* GetMessageById(unsigned int messageId) {
  size_t count = 0;
  const LOG_MESSAGE_RANGE* ranges = GetMessageRanges(count);
  for (size_t i = 0; i < count; ++i) {
    const LOG_MESSAGE_RANGE& r = ranges[i];
    // The subtraction form avoids computing firstId + count, which could overflow. For example, id
    // 2 in the range starting at 0 with count 3 gives records[2], while id 3 falls through.
    if (messageId >= r.firstId && messageId - r.firstId < r.count)
      return &r.records[messageId - r.firstId];
  }
  return &kFallback;
}
