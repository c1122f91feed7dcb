/*
 * Checks the three core records field by field. Ids outside every range, up to the largest
 * unsigned value, must get the fallback record. The range list must begin with the core range and
 * be the same array on each call.
 */
#include "vpn/Common/Log/MessageCatalogue.h"

#include <gtest/gtest.h>

namespace {

TEST(MessageCatalogueTest, CoreMessages) {
  const LOG_MESSAGE* m0 = GetMessageById(MID_UNKNOWN);
  EXPECT_STREQ(m0->name, "MID_UNKNOWN");
  EXPECT_EQ(m0->type, 5u);
  EXPECT_STREQ(m0->format, "%s");
  const LOG_MESSAGE* m1 = GetMessageById(MID_DEBUG_MESSAGE);
  EXPECT_STREQ(m1->name, "MID_DEBUG_MESSAGE");
  EXPECT_EQ(m1->type, 7u);
  EXPECT_STREQ(m1->format, "Function: %s\nFile: %s\nLine: %d\n%s");
  const LOG_MESSAGE* m2 = GetMessageById(MID_DEBUG_RETURN_CODE);
  EXPECT_STREQ(m2->name, "MID_DEBUG_RETURN_CODE");
  EXPECT_EQ(m2->type, 7u);
  EXPECT_STREQ(m2->format,
               "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d "
               "(0x%.8X)\nDescription: %s\n%s");
}

TEST(MessageCatalogueTest, UncoveredIdsGiveTheFallbackRecord) {
  // 0xFFFFFFFF tests the lookup's bounds check at the very top of the unsigned range.
  for (unsigned int id : {3u, 9u, 1999u, 0xFFFFFFFFu}) {
    const LOG_MESSAGE* m = GetMessageById(id);
    EXPECT_STREQ(m->name, "UNKNOWN") << id;
    EXPECT_EQ(m->type, 7u);
    EXPECT_STREQ(m->format, "");
  }
}

TEST(MessageCatalogueTest, RangesStartWithTheCoreRange) {
  size_t count = 0;
  const LOG_MESSAGE_RANGE* ranges = GetMessageRanges(count);
  ASSERT_GE(count, 1u);
  EXPECT_EQ(ranges[0].firstId, 0u);
  EXPECT_EQ(ranges[0].count, 3u);
  // Comparing the two pointers shows the ranges are built once, not rebuilt on each call.
  EXPECT_EQ(GetMessageRanges(count), ranges) << "assembled once";
}

}  // namespace
