#ifndef VPN_COMMON_LOG_MESSAGECATALOGUE_H_
#define VPN_COMMON_LOG_MESSAGECATALOGUE_H_

#include <cstddef>
#include <cstdint>

// The message catalogue: by numeric id, each log message's name, syslog
// level (7 lets the caller's severity letter decide) and printf format.
struct LOG_MESSAGE {
  const char* name;
  uint32_t type;
  const char* format;
};

// A run of messages with consecutive ids starting at firstId.
struct LOG_MESSAGE_RANGE {
  const LOG_MESSAGE* records;
  uint32_t firstId;
  size_t count;
};

enum : unsigned int {
  MID_UNKNOWN = 0,
  MID_DEBUG_MESSAGE = 1,      // "Function: %s\nFile: %s\nLine: %d\n%s"
  MID_DEBUG_RETURN_CODE = 2,  // The same place, then the invoked function, code and description.
};

// The ranges in lookup order; count is set to their number. This system
// carries only the range of ids 0-2: the messages of the product family's
// other components are not part of it.
const LOG_MESSAGE_RANGE* GetMessageRanges(size_t& count);

// The record of messageId, or the fallback record (name "UNKNOWN", type 7,
// empty format) for an id that no range covers. Never null.
const LOG_MESSAGE* GetMessageById(unsigned int messageId);

#endif  // VPN_COMMON_LOG_MESSAGECATALOGUE_H_
