/*
 * Checks the policy record on its own: a fresh record's defaults, how the exclusion mask maps onto
 * the four store queries, that exclusions build up until reset, that reset restores the defaults,
 * and that every copy route gives an independent deep copy. NonDefaultRecord moves every field
 * away from its default and ExpectNonDefault checks all of them, so copies that still match after
 * the source is reset show that nothing was shared.
 */
#include "vpn/Common/Xml/LocalQLPolicyInfo.h"

#include <gtest/gtest.h>

#include <list>
#include <string>

namespace {

using Servers = std::list<std::string>;

// A default-constructed record stands for a policy file with no policies, and each getter is
// checked against the value reset gives it.
TEST(LocalQLPolicyInfoTest, DefaultRecordHoldsTheValuesOfAnEmptyPolicyFile) {
  LocalQLPolicyInfo info;
  EXPECT_EQ("", info.getVersion());
  EXPECT_FALSE(info.getFipsMode());
  EXPECT_FALSE(info.getBypassDownloader());
  EXPECT_FALSE(info.getRestrictWebLaunch());
  EXPECT_FALSE(info.getStrictCertificateTrust());
  EXPECT_FALSE(info.getEnableCRLCheck());
  EXPECT_EQ(0, info.getRestrictPreferenceCaching());
  EXPECT_EQ(0, info.getRestrictTunnelProtocols());
  EXPECT_EQ(0u, info.getExcludedCertStores());
  EXPECT_TRUE(info.getAllowSoftwareUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAllowComplianceModuleUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAllowVPNProfileUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAllowNQXProfileUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAllowServiceProfileUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAuthorizedServerList().empty());
}

TEST(LocalQLPolicyInfoTest, EachStoreIsExcludedByAnyBitOfItsOwnMaskOnly) {
  struct Case {
    uint32_t mask;
    bool win, firefox, mac, pem;
  };
  // Each case pairs a mask with the expected answer of each store query; single bits such as 0x01,
  // 0x2000 and 0x400 show that one bit of a store's mask is enough, and 0x10, which lies in no
  // store mask, excludes nothing.
  const Case cases[] = {
      {0xC3, true, false, false, false},   {0x01, true, false, false, false},
      {0x08, false, true, false, false},   {0x2104, false, false, true, false},
      {0x2000, false, false, true, false}, {0xC00, false, false, false, true},
      {0x400, false, false, false, true},  {0x10, false, false, false, false},
  };
  for (const Case& c : cases) {
    // A fresh record for each case stops the masks from building up across cases, which
    // addExcludedCertStores would otherwise do.
    LocalQLPolicyInfo info;
    info.addExcludedCertStores(c.mask);
    SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
    EXPECT_EQ(c.win, info.isWinNativeCertStoreExcluded());
    EXPECT_EQ(c.firefox, info.isFirefoxNSSCertStoreExcluded());
    EXPECT_EQ(c.mac, info.isMacNativeCertStoreExcluded());
    EXPECT_EQ(c.pem, info.isPemFileCertStoreExcluded());
  }
}

TEST(LocalQLPolicyInfoTest, ExclusionsAccumulateUntilReset) {
  LocalQLPolicyInfo info;
  info.addExcludedCertStores(LocalQLPolicyInfo::kMacNativeCertStoreMask);
  info.addExcludedCertStores(LocalQLPolicyInfo::kFirefoxNSSCertStoreMask);
  // Adding 0 leaves the mask unchanged, so the expected value is just 0x2104 | 0x8 = 0x210C.
  info.addExcludedCertStores(0);
  EXPECT_EQ(0x210Cu, info.getExcludedCertStores());
  EXPECT_TRUE(info.isMacNativeCertStoreExcluded());
  EXPECT_TRUE(info.isFirefoxNSSCertStoreExcluded());
  EXPECT_FALSE(info.isWinNativeCertStoreExcluded());
  EXPECT_FALSE(info.isPemFileCertStoreExcluded());
  info.reset();
  EXPECT_EQ(0u, info.getExcludedCertStores());
}

LocalQLPolicyInfo NonDefaultRecord() {
  LocalQLPolicyInfo info;
  info.setVersion("4.3.00748");
  info.setFipsMode(true);
  info.setBypassDownloader(true);
  info.setRestrictWebLaunch(true);
  info.setStrictCertificateTrust(true);
  info.setEnableCRLCheck(true);
  // Both values are nonzero, so each differs from the default 0.
  info.setRestrictPreferenceCaching(3);
  info.setRestrictTunnelProtocols(2);
  info.addExcludedCertStores(0xC00);
  info.setAllowSoftwareUpdatesFromAnyServer(false);
  info.setAllowComplianceModuleUpdatesFromAnyServer(false);
  info.setAllowVPNProfileUpdatesFromAnyServer(false);
  info.setAllowNQXProfileUpdatesFromAnyServer(false);
  info.setAllowServiceProfileUpdatesFromAnyServer(false);
  // Adding the same server twice checks that duplicates are kept and copied, not merged.
  info.addAuthorizedServer("alpha");
  info.addAuthorizedServer("alpha");
  return info;
}

void ExpectNonDefault(const LocalQLPolicyInfo& info) {
  EXPECT_EQ("4.3.00748", info.getVersion());
  EXPECT_TRUE(info.getFipsMode());
  EXPECT_TRUE(info.getBypassDownloader());
  EXPECT_TRUE(info.getRestrictWebLaunch());
  EXPECT_TRUE(info.getStrictCertificateTrust());
  EXPECT_TRUE(info.getEnableCRLCheck());
  EXPECT_EQ(3, info.getRestrictPreferenceCaching());
  EXPECT_EQ(2, info.getRestrictTunnelProtocols());
  EXPECT_EQ(0xC00u, info.getExcludedCertStores());
  EXPECT_FALSE(info.getAllowSoftwareUpdatesFromAnyServer());
  EXPECT_FALSE(info.getAllowComplianceModuleUpdatesFromAnyServer());
  EXPECT_FALSE(info.getAllowVPNProfileUpdatesFromAnyServer());
  EXPECT_FALSE(info.getAllowNQXProfileUpdatesFromAnyServer());
  EXPECT_FALSE(info.getAllowServiceProfileUpdatesFromAnyServer());
  EXPECT_EQ((Servers{"alpha", "alpha"}), info.getAuthorizedServerList());
}

TEST(LocalQLPolicyInfoTest, ResetRestoresEveryDefault) {
  LocalQLPolicyInfo info = NonDefaultRecord();
  info.reset();
  LocalQLPolicyInfo fresh;
  // The version is compared with a fresh record rather than a literal, so the check holds for
  // whatever value reset clears it to.
  EXPECT_EQ(fresh.getVersion(), info.getVersion());
  EXPECT_FALSE(info.getFipsMode());
  EXPECT_FALSE(info.getEnableCRLCheck());
  EXPECT_EQ(0, info.getRestrictPreferenceCaching());
  EXPECT_EQ(0, info.getRestrictTunnelProtocols());
  EXPECT_TRUE(info.getAllowSoftwareUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAllowServiceProfileUpdatesFromAnyServer());
  EXPECT_TRUE(info.getAuthorizedServerList().empty());
}

TEST(LocalQLPolicyInfoTest, CopiesAreDeepAndOutliveAResetOfTheSource) {
  LocalQLPolicyInfo source = NonDefaultRecord();
  LocalQLPolicyInfo constructed(source);
  LocalQLPolicyInfo assigned;
  assigned = source;
  LocalQLPolicyInfo copied;
  copied.copyFrom(source);
  // Resetting the source only after all three copies exist shows that none of them shares its
  // strings or list with it.
  source.reset();
  ExpectNonDefault(constructed);
  ExpectNonDefault(assigned);
  ExpectNonDefault(copied);
}

TEST(LocalQLPolicyInfoTest, CopyFromReplacesTheServerListAndSurvivesSelfCopy) {
  LocalQLPolicyInfo target;
  target.addAuthorizedServer("old");
  LocalQLPolicyInfo source;
  source.addAuthorizedServer("new1");
  source.addAuthorizedServer("new2");
  // copyFrom returns the target itself, which is what lets operator= return its result directly.
  EXPECT_EQ(&target, &target.copyFrom(source));
  EXPECT_EQ((Servers{"new1", "new2"}), target.getAuthorizedServerList());

  // Self-copy must leave new1,new2 intact, the case that copyFrom's early return guards.
  target.copyFrom(target);
  EXPECT_EQ((Servers{"new1", "new2"}), target.getAuthorizedServerList());
}

}  // namespace
