#include "vpn/Common/Log/SyslogLogger.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "vpn/Common/Log/ErrorCatalogue.h"

namespace {

TEST(CSyslogLoggerTest, PriorityComesFromTheTypeOrElseTheLetter) {
  struct Case {
    unsigned int type;
    char severity;
    int expected;
  } cases[] = {
      {0, 'E', LOG_EMERG},   {4, 'E', LOG_WARNING}, {6, 'X', LOG_INFO},   {7, 'E', LOG_ERR},
      {7, 'W', LOG_WARNING}, {7, 'I', LOG_NOTICE},  {7, 'T', LOG_NOTICE}, {7, 'X', LOG_DEBUG},
      {7, 'e', LOG_DEBUG},   {99, 'E', LOG_ERR},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CSyslogLogger::GetSyslogPriority(c.type, c.severity), c.expected)
        << c.type << " " << c.severity;
  }
}

TEST(CSyslogLoggerTest, NullRecordIsRefused) {
  CSyslogLogger logger("test", false);
  EXPECT_EQ(logger.Log(7, nullptr, "MID_DEBUG_MESSAGE", 1, 'E'), GLOBAL_ERROR_BAD_PARAMETER);
}

}  // namespace
