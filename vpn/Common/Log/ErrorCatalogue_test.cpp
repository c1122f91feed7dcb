/*
 * Checks the catalogue against the header's layout. Each filled module must start with the ten
 * standard names and end with ERROR_UNKNOWN. Known codes must decode through module byte and index
 * to their texts. Placeholder and empty slots must look as documented.
 */
#include "vpn/Common/Log/ErrorCatalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const kStandardSuffixes[] = {
    "_SUCCESS",
    "_ERROR_NOT_IMPLEMENTED",
    "_ERROR_BAD_PARAMETER",
    "_ERROR_BAD_HANDLE",
    "_ERROR_MEMALLOC_FAILED",
    "_ERROR_NULL_POINTER",
    "_ERROR_INSUFFICIENT_BUFFER",
    "_ERROR_NOT_INITIALIZED",
    "_ERROR_ALREADY_INITIALIZED",
    "_ERROR_UNEXPECTED",
};

TEST(ErrorCatalogueTest, RealModulesFollowTheCommonPattern) {
  // Each expected count is the ten standard entries plus the module's own, e.g. DIRECTORY has 10 +
  // 6 = 16.
  struct Module {
    uint32_t number;
    const char* name;
    uint32_t count;
  } modules[] = {{0, "GLOBAL", 12},
                 {87, "DIRECTORY", 16},
                 {136, "CSTORAGEPATH", 14},
                 {162, "XMLLOCALQLPOLMGR", 12}};
  for (const Module& m : modules) {
    const LOG_ERROR_TABLE& t = g_errorTables[m.number];
    // ASSERT ends this test on a wrong count, because the lines below read texts up to index count
    // - 1.
    ASSERT_EQ(t.count, m.count) << m.name;
    for (uint32_t i = 0; i < 10; ++i)
      EXPECT_EQ(t.texts[i], std::string(m.name) + kStandardSuffixes[i]);
    EXPECT_EQ(t.texts[t.count - 1], std::string(m.name) + "_ERROR_UNKNOWN");
  }
}

TEST(ErrorCatalogueTest, ModuleErrorsSitAtTheirCodes) {
  struct Case {
    uint32_t code;
    const char* text;
  } cases[] = {
      {GLOBAL_ERROR_NO_INSTANCE, "GLOBAL_ERROR_NO_INSTANCE"},
      {0xFE57000A, "DIRECTORY_ERROR_DIRECTORY_NOT_SPECIFIED"},
      {0xFE57000E, "DIRECTORY_ERROR_DIRECTORY_ALREADY_EXISTS"},
      {0xFE88000A, "CSTORAGEPATH_ERROR_NO_INSTANCE"},
      {0xFE88000C, "CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG"},
      {0xFEA2000A, "XMLLOCALQLPOLMGR_ERROR_NO_INSTANCE"},
  };
  for (const Case& c : cases) {
    // Decodes as the header lays out. For example, 0xFE57000E gives module 0x57 = 87 and index 14,
    // which is DIRECTORY_ERROR_DIRECTORY_ALREADY_EXISTS.
    const LOG_ERROR_TABLE& t = g_errorTables[(c.code >> 16) & 0xFF];
    // Stops before the read below when the index is not below count, so a bad case cannot read
    // outside the array.
    ASSERT_LT(c.code & 0xFFFF, t.count);
    EXPECT_STREQ(t.texts[c.code & 0xFFFF], c.text);
  }
}

TEST(ErrorCatalogueTest, PlaceholderAndEmptySlots) {
  for (uint32_t slot : {135u, 137u, 138u}) {
    ASSERT_EQ(g_errorTables[slot].count, 1u);
    EXPECT_STREQ(g_errorTables[slot].texts[0], "DUMMY_ERROR_NOT_IMPLEMENTED");
  }
  // Slot 171 is the last one; 86 and 139 sit beside filled or placeholder slots.
  for (uint32_t slot : {1u, 86u, 139u, 171u}) {
    EXPECT_EQ(g_errorTables[slot].count, 0u);
    EXPECT_EQ(g_errorTables[slot].texts, nullptr);
  }
}

}  // namespace
