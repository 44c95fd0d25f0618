// Row checks on single rows: which messages a row gives, in which order and
// context, and what a passing row leaves in the network's tables.
//
// Each case names the run modes it holds for; the expected messages are
// written as "number context[keys] arguments" (see Describe in
// unit_harness.h): N network, S[sku] SKU-location, P[sku@period] period,
// A[pred>succ] arc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/velt_validate/unit_harness.h"

namespace tov::velt::test {
namespace {

// Run modes are plain numbers here. The lists below name the modes in which a group of fields is
// read, so a case using a list claims the same messages in each mode on it. Moving a field to
// another mode means changing the lists and also the modes written out by hand in single cases and
// in conditions such as mode == 4 || mode == 8.
const std::vector<int> kAllModes = {1, 2, 3, 4, 5, 6, 7, 8, 9};
// Modes 1 and 2 are left out because they read no period, no NEXTREPLENISH and no batch or order
// limits. Several tests below write the same split as mode <= 2 or mode > 2.
const std::vector<int> kPeriodicModes = {3, 4, 5, 6, 7, 8, 9};
const std::vector<int> kLeadTimeRangeModes = {3, 5, 6, 7, 9};  // LEADTIMEMIN/MAX read
// The periodic modes without mode 5, which reads BATCHSIZE, ORDERMIN and ORDERMAX too but neither
// rounds the limits to batch multiples nor rejects limits that hold no multiple.
const std::vector<int> kOrderSizeModes = {3, 4, 6, 7, 8, 9};
// Kept at namespace scope so that the lambdas in the case tables, which capture nothing, can use
// it.
const double kMissing = frame::Missing();

// Ends up in the SCOPED_TRACE texts. Without it a failure inside the loops would not show which
// run mode it belongs to.
std::string ModeName(int mode) {
  return "mode " + std::to_string(mode);
}

// ---------------------------------------------------------------------------
// NODEDATA
// ---------------------------------------------------------------------------

struct NodeCase {
  const char* Name;
  std::vector<int> Modes;
  // Changes a row that would otherwise pass, so each message comes from what the lambda sets. It
  // also gets the harness because row texts are stored through h.Texts and unreadable fields are
  // marked through it.
  std::function<void(NodeRow&, Harness&)> Setup;
  // The complete list of messages in the order they are given. An empty list means that the row
  // must be accepted.
  std::vector<std::string> Expected;
};

// Built on the first call and kept for the rest of the run, so the reference stays valid for the
// loop that walks it.
const std::vector<NodeCase>& NodeCases() {
  // For LEADTIME the cases fix one order of tests, with the first failure ending the field:
  // missing (1024), guard (1009), lower bound (1023), whole number (1031), 32 bits (1010), longest
  // span (1041). So -0.5 gives only 1023 and 2147483648 only 1010. BATCHSIZE differs: 0.5 gives
  // 1031, because there the whole-number test precedes the lower bound. For NEXTREPLENISH the
  // upper bound is the horizon of 12 periods, so 2^31 is reported against 12 and not against
  // 2147483647.
  static const std::vector<NodeCase> cases = {
      {"valid row", kAllModes, [](NodeRow&, Harness&) {}, {}},
      {"SKULOC external after blanks is reserved",
       kAllModes,
       [](NodeRow& r, Harness& h) { r.SkuLoc = h.Texts.Put("  external"); },
       {"1008 N SKULOC"}},
      {"SKULOC blank is missing",
       kAllModes,
       [](NodeRow& r, Harness& h) { r.SkuLoc = h.Texts.Put("    "); },
       {"1024 N SKULOC"}},
      {"SKULOC of nine letters beginning with EXTERNAL is a name",
       kAllModes,
       [](NodeRow& r, Harness& h) { r.SkuLoc = h.Texts.Put("externals"); },
       {}},
      {"LEADTIME fraction",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = 2.5; },
       {"1031 S[A] LEADTIME"}},
      {"LEADTIME negative: lower bound only",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = -1; },
       {"1023 S[A] LEADTIME -1 0"}},
      {"LEADTIME negative fraction: lower bound first",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = -0.5; },
       {"1023 S[A] LEADTIME -0.5 0"}},
      {"LEADTIME missing",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = kMissing; },
       {"1024 S[A] LEADTIME"}},
      {"LEADTIME infinite is missing",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = std::numeric_limits<double>::infinity(); },
       {"1024 S[A] LEADTIME"}},
      {"LEADTIME above the guard",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = 1e200; },
       {"1009 S[A] LEADTIME 1e+200"}},
      {"LEADTIME beyond 32 bits",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = 2147483648.0; },
       {"1010 S[A] LEADTIME 2147483648 2147483647"}},
      {"LEADTIME 2^53",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = 9007199254740992.0; },
       {"1010 S[A] LEADTIME 9007199254740992 2147483647"}},
      {"LEADTIME -0 is 0", {1, 2}, [](NodeRow& r, Harness&) { r.LeadTime = -0.0; }, {}},
      {"LEADTIMEMIN above LEADTIME",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) {
         // The rule is LEADTIMEMIN <= LEADTIME <= LEADTIMEMAX. Here 4 > 3 breaks the lower side,
         // and message 1014 lists minimum, value and maximum in that order.
         r.LeadTime = 3;
         r.LeadTimeMin = 4;
         r.LeadTimeMax = 5;
       },
       {"1014 S[A] 4 3 5"}},
      {"LEADTIME above LEADTIMEMAX",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) {
         // The upper side of the same rule: 6 > 5, with the same message number and the same
         // argument order.
         r.LeadTime = 6;
         r.LeadTimeMin = 1;
         r.LeadTimeMax = 5;
       },
       {"1014 S[A] 1 6 5"}},
      {"missing LEADTIMEMAX takes LEADTIME, then the range holds",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) {
         // The missing maximum becomes 6 before the range is tested, so 1 <= 6 <= 6 holds. Testing
         // before filling in the default would compare with a missing value.
         r.LeadTime = 6;
         r.LeadTimeMin = 1;
         r.LeadTimeMax = kMissing;
       },
       {}},
      {"range unchecked when SKULOC failed",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness& h) {
         // The lead times 3 and 4 would give message 1014 by themselves. The reserved name has
         // already failed the row, so the range test, which needs the earlier checks to have
         // passed, is skipped.
         r.SkuLoc = h.Texts.Put("EXTERNAL");
         r.LeadTime = 3;
         r.LeadTimeMin = 4;
       },
       {"1008 N SKULOC"}},
      {"range unchecked after LEADTIMEMIN and LEADTIMEMAX failed",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) {
         // Each bound fails for its own reason and both are reported, because a failed field does
         // not stop the checks of the next one. Only the comparison between the fields is dropped.
         r.LeadTimeMin = 1.5;
         r.LeadTimeMax = -1;
       },
       {"1031 S[A] LEADTIMEMIN", "1023 S[A] LEADTIMEMAX -1 0"}},
      {"LEADTIMEMIN beyond 32 bits",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) { r.LeadTimeMin = 4294967296.0; },
       {"1010 S[A] LEADTIMEMIN 4294967296 2147483647"}},
      {"LEADTIMEMIN unread in OPTISL, EVALISL, CREATEORDER, ORDER_KPI",
       {1, 2, 4, 8},
       [](NodeRow& r, Harness&) { r.LeadTimeMin = 99; },
       {}},
      {"HOLDINGCOST negative",
       {1, 2, 3, 4, 6, 7, 8, 9},
       [](NodeRow& r, Harness&) { r.HoldingCost = -1; },
       {"1023 S[A] HOLDINGCOST -1 0"}},
      {"HOLDINGCOST missing",
       {1, 2, 3, 4, 6, 7, 8, 9},
       [](NodeRow& r, Harness&) { r.HoldingCost = kMissing; },
       {"1024 S[A] HOLDINGCOST"}},
      {"HOLDINGCOST above the guard",
       {1, 2, 3, 4, 6, 7, 8, 9},
       [](NodeRow& r, Harness&) { r.HoldingCost = 1e308; },
       {"1009 S[A] HOLDINGCOST 1e+308"}},
      {"HOLDINGCOST unread in PREDICTKPI",
       {5},
       [](NodeRow& r, Harness&) { r.HoldingCost = -1; },
       {}},
      {"FIXEDCOST negative",
       {3, 6, 7, 9},
       [](NodeRow& r, Harness&) { r.FixedCost = -5; },
       {"1023 S[A] FIXEDCOST -5 0"}},
      {"FIXEDCOST above the guard",
       {3, 6, 7, 9},
       [](NodeRow& r, Harness&) { r.FixedCost = 1e308; },
       {"1009 S[A] FIXEDCOST 1e+308"}},
      {"FIXEDCOST unread", {1, 2, 4, 5, 8}, [](NodeRow& r, Harness&) { r.FixedCost = -5; }, {}},
      {"POLICYTYPE unknown",
       {3, 5, 6, 7, 9},
       [](NodeRow& r, Harness& h) { r.PolicyType = h.Texts.Put(" xy "); },
       {"1018 S[A] XY"}},
      {"POLICYTYPE lower case is accepted",
       {3, 5, 6, 7, 9},
       [](NodeRow& r, Harness& h) { r.PolicyType = h.Texts.Put(" ss "); },
       {}},
      {"POLICYTYPE unread",
       {1, 2, 4, 8},
       [](NodeRow& r, Harness& h) { r.PolicyType = h.Texts.Put("XY"); },
       {}},
      {"PBR below 1", kAllModes, [](NodeRow& r, Harness&) { r.Pbr = 0; }, {"1023 S[A] PBR 0 1"}},
      {"PBR fraction", kAllModes, [](NodeRow& r, Harness&) { r.Pbr = 1.5; }, {"1031 S[A] PBR"}},
      {"PBR above the guard",
       kAllModes,
       [](NodeRow& r, Harness&) { r.Pbr = 1e300; },
       {"1009 S[A] PBR 1e+300"}},
      {"PBR beyond 32 bits",
       kAllModes,
       [](NodeRow& r, Harness&) { r.Pbr = 2147483648.0; },
       {"1010 S[A] PBR 2147483648 2147483647"}},
      {"PBR missing is 1", kAllModes, [](NodeRow& r, Harness&) { r.Pbr = kMissing; }, {}},
      // Review periods and lead times end at 100000 periods (message 1041
      // with the limit); beyond 32 bits message 1010 stays first.
      {"PBR of the longest span", kAllModes, [](NodeRow& r, Harness&) { r.Pbr = 100000; }, {}},
      {"PBR one period longer",
       kAllModes,
       [](NodeRow& r, Harness&) { r.Pbr = 100001; },
       {"1041 S[A] PBR 100001 100000"}},
      {"PBR 2^31 - 1",
       kAllModes,
       [](NodeRow& r, Harness&) { r.Pbr = 2147483647.0; },
       {"1041 S[A] PBR 2147483647 100000"}},
      {"lead times of the longest span",
       kAllModes,
       [](NodeRow& r, Harness&) { r.LeadTime = r.LeadTimeMin = r.LeadTimeMax = 100000; },
       {}},
      {"LEADTIME one period longer; the bounds it gives are not tested again",
       kAllModes,
       [](NodeRow& r, Harness&) {
         // With both bounds missing they take 100001 from LEADTIME, which is itself too long.
         // Testing these copies again would give three messages for one mistake.
         r.LeadTime = 100001;
         r.LeadTimeMin = r.LeadTimeMax = kMissing;
       },
       {"1041 S[A] LEADTIME 100001 100000"}},
      {"LEADTIMEMIN and LEADTIMEMAX longer, the range unchecked",
       kLeadTimeRangeModes,
       [](NodeRow& r, Harness&) {
         // LEADTIME 1 is below the given minimum, yet no 1014 follows since both bounds have
         // failed. The value 2147483647 still fits 32 bits, so it reaches the span limit and gets
         // 1041 and not 1010.
         r.LeadTime = 1;
         r.LeadTimeMin = 2147483647.0;
         r.LeadTimeMax = 100001;
       },
       {"1041 S[A] LEADTIMEMIN 2147483647 100000", "1041 S[A] LEADTIMEMAX 100001 100000"}},
      {"NEXTREPLENISH equal to the horizon",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.NextReplenish = 12; },
       {}},
      {"NEXTREPLENISH beyond the horizon",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.NextReplenish = 13; },
       {"1010 S[A] NEXTREPLENISH 13 12"}},
      {"NEXTREPLENISH 2^31",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.NextReplenish = 2147483648.0; },
       {"1010 S[A] NEXTREPLENISH 2147483648 12"}},
      {"NEXTREPLENISH fraction",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.NextReplenish = 2.5; },
       {"1031 S[A] NEXTREPLENISH"}},
      {"NEXTREPLENISH unread", {1, 2}, [](NodeRow& r, Harness&) { r.NextReplenish = 13; }, {}},
      {"DEMANDINTERVAL below 1",
       kAllModes,
       [](NodeRow& r, Harness&) { r.DemandInterval = 0.5; },
       {"1023 S[A] DEMANDINTERVAL 0.5 1"}},
      {"DEMANDINTERVAL fraction above 1 is fine",
       kAllModes,
       [](NodeRow& r, Harness&) { r.DemandInterval = 2.5; },
       {}},
      {"DEMANDINTERVAL above the guard",
       kAllModes,
       [](NodeRow& r, Harness&) { r.DemandInterval = 1e300; },
       {"1009 S[A] DEMANDINTERVAL 1e+300"}},
      {"BATCHSIZE fraction: the integral test comes first",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.BatchSize = 0.5; },
       {"1031 S[A] BATCHSIZE"}},
      {"BATCHSIZE 0",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.BatchSize = 0; },
       {"1023 S[A] BATCHSIZE 0 1"}},
      {"BATCHSIZE beyond 32 bits",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.BatchSize = 9007199254740992.0; },
       {"1010 S[A] BATCHSIZE 9007199254740992 2147483647"}},
      {"ORDERMIN negative",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.OrderMin = -1; },
       {"1023 S[A] ORDERMIN -1 0"}},
      {"ORDERMIN above the guard",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.OrderMin = 1e308; },
       {"1009 S[A] ORDERMIN 1e+308"}},
      // Quantities end at 1e15 units (message 1043 with the limit), below
      // the guard: the variances of orders are sums of their squares.
      {"ORDERMIN of the largest quantity",
       kPeriodicModes,
       [](NodeRow& r, Harness&) {
         // Exactly 1e15 is still accepted. ORDERMAX is raised along with it so that ORDERMIN does
         // not exceed it, and its 2e15 draws no message: the quantity limit is not applied to
         // ORDERMAX.
         r.OrderMin = 1e15;
         r.OrderMax = 2e15;
       },
       {}},
      {"ORDERMIN above the largest quantity, below the guard",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.OrderMin = 1e154; },
       {"1043 S[A] ORDERMIN 1e+154 1e+15"}},
      {"ORDERMAX negative",
       kPeriodicModes,
       [](NodeRow& r, Harness&) { r.OrderMax = -1; },
       {"1023 S[A] ORDERMAX -1 0"}},
      {"ORDERMIN above ORDERMAX whatever BATCHSIZE",
       kPeriodicModes,
       [](NodeRow& r, Harness&) {
         // No multiple of 5 satisfies these limits either, but the plain comparison 8 > 6 comes
         // first and message 1032 is the only one. Mode 5 makes this comparison too.
         r.BatchSize = 5;
         r.OrderMin = 8;
         r.OrderMax = 6;
       },
       {"1032 S[A] 8 6"}},
      {"no batch multiple between the limits",
       kOrderSizeModes,
       [](NodeRow& r, Harness&) {
         // The limits are in order, but the first multiple of 5 from 11 upward is 15, which is
         // above 14. Message 1033 lists minimum, batch size and maximum.
         r.BatchSize = 5;
         r.OrderMin = 11;
         r.OrderMax = 14;
       },
       {"1033 S[A] 11 5 14"}},
      {"PREDICTKPI keeps limits that hold no batch multiple",
       {5},
       [](NodeRow& r, Harness&) {
         // The same values as in the case above, accepted here because mode 5 does not round the
         // limits to the batch size.
         r.BatchSize = 5;
         r.OrderMin = 11;
         r.OrderMax = 14;
       },
       {}},
      {"order-size limits unchecked after an earlier failure",
       kPeriodicModes,
       [](NodeRow& r, Harness&) {
         // The limits 8 and 6 would give 1032. Like the lead-time range, the comparison between
         // these fields runs only while the row has no failure, and PBR 0 is one.
         r.Pbr = 0;
         r.OrderMin = 8;
         r.OrderMax = 6;
       },
       {"1023 S[A] PBR 0 1"}},
      {"several messages in the order of the policy modes",
       kOrderSizeModes,
       [](NodeRow& r, Harness&) {
         // None of these failures hides another, as each concerns a single field. The expected
         // order is that of the checks: lead time, holding cost, PBR, then batch size.
         r.LeadTime = 2.5;
         r.HoldingCost = -1;
         r.Pbr = 0;
         r.BatchSize = 0;
       },
       {"1031 S[A] LEADTIME", "1023 S[A] HOLDINGCOST -1 0", "1023 S[A] PBR 0 1",
        "1023 S[A] BATCHSIZE 0 1"}},
      {"several messages in the order of PREDICTKPI",
       {5},
       [](NodeRow& r, Harness&) {
         // In mode 5 the batch size is tested before PBR, the reverse of the order-size modes.
         // Merging the two sequences would change the order of messages for one of them.
         r.LeadTime = 2.5;
         r.Pbr = 0;
         r.BatchSize = 0;
       },
       {"1031 S[A] LEADTIME", "1023 S[A] BATCHSIZE 0 1", "1023 S[A] PBR 0 1"}},
      {"several messages in the order of the stationary modes",
       {1, 2},
       [](NodeRow& r, Harness&) {
         // The fields are set in the reverse of the reporting order: the messages follow the
         // sequence of checks, with DEMANDINTERVAL last.
         r.DemandInterval = 0;
         r.Pbr = 0;
         r.HoldingCost = kMissing;
         r.LeadTime = -3;
       },
       {"1023 S[A] LEADTIME -3 0", "1024 S[A] HOLDINGCOST", "1023 S[A] PBR 0 1",
        "1023 S[A] DEMANDINTERVAL 0 1"}},
      {"SERVICELEVEL is not looked at",
       {1, 2, 3, 4, 6, 7, 8, 9},
       [](NodeRow& r, Harness&) { r.ServiceLevel = 5; },
       {}},
      // A value held as text that is no number reaches the check missing,
      // marked in the row's Unreadable mask: it gets its own message only,
      // and the checks that need every earlier one passed do not run.
      {"LEADTIME text that is no number: no missing-value message",
       kAllModes,
       [](NodeRow& r, Harness& h) {
         // The value alone looks like any other missing LEADTIME and would give 1024. The mark,
         // addressed by the field's offset in the row, is what replaces that message with 1039.
         r.LeadTime = kMissing;
         h.MarkUnreadable(r, offsetof(NodeRow, LeadTime));
       },
       {"1039 S[A] VAR n/a line 2 of test.csv"}},
      {"SERVICELEVEL text that is no number, though no rule looks at it",
       {1, 2, 3, 4, 6, 7, 8, 9},
       [](NodeRow& r, Harness& h) {
         // Even the value 5 passes for SERVICELEVEL in these modes, so the failure here comes from
         // the mark alone. An unreadable text fails the row whether or not a rule tests the field.
         r.ServiceLevel = kMissing;
         h.MarkUnreadable(r, offsetof(NodeRow, ServiceLevel));
       },
       {"1039 S[A] VAR n/a line 2 of test.csv"}},
  };
  return cases;
}

// Runs each case once per mode it lists, and compares messages, returned status, dataset name and
// the state of the node table.
TEST(NodeRowCheck, MessagesPerRuleAndRunMode) {
  for (const NodeCase& c : NodeCases()) {
    for (int mode : c.Modes) {
      SCOPED_TRACE(std::string(c.Name) + ", " + ModeName(mode));
      // The four counts size the node, arc, demand and inventory tables in that order. A new
      // harness per round keeps the fill count at one row, and the exact comparison of messages
      // below relies on none being carried over from the round before.
      Harness h(mode, 1, 0, 0, 0);
      // The blanks and the lower case are deliberate: contexts in the expected texts read S[A], so
      // the name has to be normalised before the first message that uses it.
      NodeRow r = h.Node(" a ");
      c.Setup(r, h);
      // The check gets the row by address and works through h.Ctx, leaving its result in the
      // harness's network and its messages in the recorder that DescribeAll reads.
      const Status s = CheckNodeRow(&h.Ctx, &r);
      // Compares whole lists, so an extra, a missing or a reordered message fails the case.
      EXPECT_EQ(DescribeAll(), c.Expected);
      // The status carries no detail: one message or four, the result is kDataError.
      EXPECT_EQ(s, c.Expected.empty() ? frame::kOk : frame::kDataError);
      for (const Recorded& m : Messages()) EXPECT_EQ(m.Dataset, "NODEDATA");
      // A failed row leaves its slot empty; either way the row is counted.
      EXPECT_EQ(h.Net.NodeFill, 1);
      if (!c.Expected.empty()) {
        // An empty name is how a failed row shows in the table. Its slot is not reused, so the
        // name must not be filled in before the row has passed.
        EXPECT_STREQ(h.Net.Nodes[0].In.SkuLoc, "");
      }
    }
  }
}

// One row with a value in nearly every field, to show which are stored as given, which are changed
// and which fall back to a default when the mode does not read them.
TEST(NodeRowCheck, StoresNormalisedValuesOfThePolicyModes) {
  for (int mode : kOrderSizeModes) {
    SCOPED_TRACE(ModeName(mode));
    Harness h(mode, 1, 0, 0, 0);
    // Only the outer blanks go. The inner one belongs to the name, giving "AB C".
    NodeRow r = h.Node("  ab c ");
    r.LeadTime = 3;
    r.LeadTimeMin = kMissing;  // takes LEADTIME where it is read
    r.LeadTimeMax = 7;
    r.HoldingCost = 1.5;
    r.ServiceLevel = 0.95;
    r.ServiceType = h.Texts.Put("fr  ");
    // The column map tells whether the mode has this column. In modes 4 and 8 it does not, and the
    // defaults 0 and "BS" are expected further down.
    if (h.NodeMap.FixedCost) r.FixedCost = 4;
    if (h.NodeMap.PolicyType) r.PolicyType = h.Texts.Put(" ss ");
    r.Pbr = 2;
    r.NextReplenish = 3;
    r.DemandInterval = 1.5;
    r.BatchSize = 5;
    r.OrderMin = 7;
    r.OrderMax = 12;
    // ASSERT and not EXPECT, as the lines below read the slot and would only repeat the failure
    // for a rejected row. The number printed is the count of messages.
    ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk) << DescribeAll().size();
    const NodeInput& in = h.Net.Nodes[0].In;
    EXPECT_STREQ(in.SkuLoc, "AB C");
    EXPECT_STREQ(in.Description, "desc");
    EXPECT_EQ(in.LeadTime, 3);
    // Within the modes of this loop, these are the ones also found in kLeadTimeRangeModes.
    const bool range_read = mode != 4 && mode != 8;
    // 3 in all of these modes, for two reasons: where the minimum is read it is missing and takes
    // LEADTIME, and where it is not read both bounds are set to LEADTIME.
    EXPECT_EQ(in.LeadTimeMin, 3);
    EXPECT_EQ(in.LeadTimeMax, range_read ? 7 : 3);
    EXPECT_EQ(in.HoldingCost, 1.5);
    EXPECT_EQ(in.ServiceLevel, 0.95);
    EXPECT_STREQ(in.ServiceType, "fr  ");  // normalised by the service-settings check
    EXPECT_EQ(in.Pbr, 2);
    EXPECT_EQ(in.NextReplenish, 3);
    EXPECT_EQ(in.DemandInterval, 1.5);
    EXPECT_EQ(in.BatchSize, 5);
    // 7 .. 12 holds one multiple of 5.
    EXPECT_EQ(in.OrderMin, 10);
    // The minimum is rounded up from 7 to 10 and the maximum down from 12 to 10. Later users of
    // the table see limits that are themselves batch multiples.
    EXPECT_EQ(in.OrderMax, 10);
    if (mode == 4 || mode == 8) {  // FIXEDCOST and POLICYTYPE are not read
      EXPECT_EQ(in.FixedCost, 0);
      EXPECT_STREQ(in.PolicyType, "BS");
      // The code agrees with the defaulted text, so a mode without the policy column still has a
      // usable policy.
      EXPECT_EQ(in.PolicyCode, kPolicyBs);
    } else {
      EXPECT_EQ(in.FixedCost, 4);
      EXPECT_STREQ(in.PolicyType, "SS");
      // Fixed cost 4 and PBR 2 each suffice to keep the SS code. PolicyNormalisation below covers
      // the rows where it turns into base stock.
      EXPECT_EQ(in.PolicyCode, kPolicySs);
    }
    EXPECT_EQ(h.Net.NodeFill, 1);
  }
}

// The row also carries values for fields these modes do not read. They must come out as 0 and not
// leak from the row into the table.
TEST(NodeRowCheck, StationaryModesStoreTheirFieldsOnly) {
  for (int mode : {1, 2}) {
    SCOPED_TRACE(ModeName(mode));
    Harness h(mode, 1, 0, 0, 0);
    NodeRow r = h.Node("r");
    r.LeadTime = 4;
    r.HoldingCost = 2;
    // This value, like the batch size and order minimum below, is valid in itself, so the zeros
    // expected later cannot be explained by a rejected value.
    r.FixedCost = 9;
    r.BatchSize = 3;
    r.OrderMin = 1;
    r.Pbr = 3;
    ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk);
    const NodeInput& in = h.Net.Nodes[0].In;
    EXPECT_STREQ(in.SkuLoc, "R");
    EXPECT_EQ(in.LeadTime, 4);
    // No range is read here, yet both bounds are filled with LEADTIME, leaving a range of the
    // single value 4 and not 0 .. 0.
    EXPECT_EQ(in.LeadTimeMin, 4);
    EXPECT_EQ(in.LeadTimeMax, 4);
    EXPECT_EQ(in.HoldingCost, 2);
    // The test sets neither service field, so 0.9 and "RR" are what the harness puts into a new
    // row.
    EXPECT_EQ(in.ServiceLevel, 0.9);
    EXPECT_STREQ(in.ServiceType, "RR");
    EXPECT_EQ(in.Pbr, 3);
    EXPECT_EQ(in.FixedCost, 0);
    EXPECT_EQ(in.BatchSize, 0);
    EXPECT_EQ(in.OrderMin, 0);
    EXPECT_EQ(in.PolicyType, nullptr);  // the compact tables have no policy text
    // Goes with the absent policy text: the code stays 0 and is not defaulted to kPolicyBs as in
    // modes 4 and 8.
    EXPECT_EQ(in.PolicyCode, 0);
  }
}

// Mode 5 takes policy and order settings as the caller gave them and ignores costs and service
// settings, so it needs expectations of its own.
TEST(NodeRowCheck, PredictKpiStoresPolicyAndOrderSettingsButNoCostsOrService) {
  Harness h(5, 1, 0, 0, 0);
  NodeRow r = h.Node("R");
  // Given in the row but expected as 0 in the table, as is the service level of 0.5 below.
  r.HoldingCost = 3;
  r.ServiceLevel = 0.5;
  r.PolicyType = h.Texts.Put("SS");
  // SS with no fixed cost and PBR 1 is the combination that the order-size modes turn into base
  // stock. Here it has to stay SS.
  r.FixedCost = 0;
  r.Pbr = 1;
  r.BatchSize = 5;
  r.OrderMin = 7;
  r.OrderMax = 12;
  ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk);
  const NodeInput& in = h.Net.Nodes[0].In;
  EXPECT_EQ(in.HoldingCost, 0);
  EXPECT_EQ(in.ServiceLevel, 0);
  // Empty but not null, unlike the policy text in the stationary modes.
  EXPECT_STREQ(in.ServiceType, "");
  EXPECT_STREQ(in.PolicyType, "SS");
  // No policy normalisation in PREDICTKPI, and the limits stay as given.
  EXPECT_EQ(in.PolicyCode, kPolicySs);
  EXPECT_EQ(in.BatchSize, 5);
  // With batch size 5 the order-size modes would store 10 and 10 for these limits; here 7 and 12
  // survive.
  EXPECT_EQ(in.OrderMin, 7);
  EXPECT_EQ(in.OrderMax, 12);
}

// PolicyCode can differ from PolicyType: SS becomes kPolicyBs when the fixed cost is within
// LEVEL_EPS of 0 and PBR is 1, while the stored text stays "SS". Code that decides by policy has
// to use the code and not the text.
TEST(NodeRowCheck, PolicyNormalisation) {
  struct Case {
    const char* Policy;
    double FixedCost;
    double Pbr;
    int16_t Code;
  };
  // The first four cases change one condition at a time around the SS rule. The last two show that
  // BS, given or defaulted, stays base stock even with a fixed cost of 5.
  const Case cases[] = {
      {"SS", 0, 1, kPolicyBs},                            // no fixed cost, every period: base stock
      {"SS", 1e-8, 1, kPolicyBs},                         // within LEVEL_EPS of 0
      {"SS", 2e-8, 1, kPolicySs},                         // above LEVEL_EPS
      {"SS", 0, 2, kPolicySs},                            // reviewed every other period
      {"BS", 5, 1, kPolicyBs},    {"", 5, 1, kPolicyBs},  // empty: "BS"
  };
  for (int mode : kOrderSizeModes) {
    for (const Case& c : cases) {
      // Leaves only the "BS" case for modes 4 and 8. The SS cases expect codes and texts that
      // cannot arise where the column is not read, and the empty text is skipped along with them.
      if ((mode == 4 || mode == 8) && c.Policy[0] != 'B') continue;  // POLICYTYPE unread there
      SCOPED_TRACE(ModeName(mode) + " policy '" + c.Policy + "' fixed cost " +
                   std::to_string(c.FixedCost) + " pbr " + std::to_string(c.Pbr));
      Harness h(mode, 1, 0, 0, 0);
      NodeRow r = h.Node("R");
      r.PolicyType = h.Texts.Put(c.Policy, 5);
      r.FixedCost = c.FixedCost;
      r.Pbr = c.Pbr;
      ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk);
      // For the first case this expects kPolicyBs although the row says "SS", and the next check
      // expects the text "SS" in the same slot.
      EXPECT_EQ(h.Net.Nodes[0].In.PolicyCode, c.Code);
      // The text stays what the row said (or "BS" for an empty one).
      EXPECT_STREQ(h.Net.Nodes[0].In.PolicyType, c.Policy[0] ? c.Policy : "BS");
    }
  }
}

// A missing ORDERMAX means no upper limit. It is stored as the largest accepted magnitude, so the
// table holds an ordinary number there and comparisons with it work as usual.
TEST(NodeRowCheck, OrderMaxMissingIsTheGuard) {
  Harness h(3, 1, 0, 0, 0);
  NodeRow r = h.Node("R");
  r.OrderMax = kMissing;
  ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk);
  EXPECT_EQ(h.Net.Nodes[0].In.OrderMax, kHugeValue);
}

// Slots follow the order of the calls, not the order in which the rows are built: Y, then the
// failing X, then Z. The empty slot 1 stays between the two good rows, so NodeFill counts rows
// seen and not rows accepted.
TEST(NodeRowCheck, FailedRowsKeepTheirSlotAndLaterRowsTakeTheNext) {
  Harness h(3, 3, 0, 0, 0);
  NodeRow bad = h.Node("X");
  // A negative lead time fails the row after its name was already found valid, so the empty name
  // in slot 1 cannot be blamed on the name itself.
  bad.LeadTime = -1;
  NodeRow good1 = h.Node("Y");
  NodeRow good2 = h.Node("Z");
  EXPECT_EQ(CheckNodeRow(&h.Ctx, &good1), frame::kOk);
  EXPECT_EQ(CheckNodeRow(&h.Ctx, &bad), frame::kDataError);
  EXPECT_EQ(CheckNodeRow(&h.Ctx, &good2), frame::kOk);
  EXPECT_EQ(h.Net.NodeFill, 3);
  EXPECT_STREQ(h.Net.Nodes[0].In.SkuLoc, "Y");
  EXPECT_STREQ(h.Net.Nodes[1].In.SkuLoc, "");
  EXPECT_STREQ(h.Net.Nodes[2].In.SkuLoc, "Z");
}

TEST(NodeRowCheck, LongNamesFitTheirTableWidth) {
  Harness h(3, 1, 0, 0, 0);
  // The width has to be set before Allocate is called again, because the tables made by the
  // constructor were sized for the earlier width.
  h.NodeMap.SkuLocLength = 255;
  h.Allocate(1, 0, 0, 0);
  // Fills the width completely, so a buffer without room for the terminating null, or a copy that
  // cuts the last letter, shows up in the comparison below.
  const std::string name(255, 'q');
  NodeRow r = h.Node(name);
  ASSERT_EQ(CheckNodeRow(&h.Ctx, &r), frame::kOk);
  EXPECT_EQ(std::string(h.Net.Nodes[0].In.SkuLoc), std::string(255, 'Q'));
}

// ---------------------------------------------------------------------------
// ARCDATA
// ---------------------------------------------------------------------------

struct ArcCase {
  const char* Name;
  // Both names are the raw row texts, blanks and case included, and are passed in when the row is
  // built. Setup then has only numbers to change and needs no harness.
  const char* Predecessor;
  const char* Successor;
  std::function<void(ArcRow&)> Setup;
  std::vector<std::string> Expected;
};

// Arc rules do not depend on the run mode, so the cases carry no mode list and each runs in all
// nine.
TEST(ArcRowCheck, MessagesPerRule) {
  const ArcCase cases[] = {
      {"valid", "w", " r", [](ArcRow&) {}, {}},
      {"EXTERNAL is a predecessor", " external ", "W", [](ArcRow&) {}, {}},
      {"EXTERNAL is no successor", "W", "External", [](ArcRow&) {}, {"1008 N SUCCESSOR"}},
      {"blank predecessor", "  ", "W", [](ArcRow&) {}, {"1024 N PREDECESSOR"}},
      {"blank successor", "W", "", [](ArcRow&) {}, {"1024 N SUCCESSOR"}},
      {"self arc after normalisation", " w", "W ", [](ArcRow&) {}, {"1035 N W W"}},
      {"self arc untested when a name failed",
       "EXTERNAL",
       "EXTERNAL",
       [](ArcRow&) {},
       {"1008 N SUCCESSOR"}},
      {"QUANTITY 0", "W", "R", [](ArcRow& r) { r.Quantity = 0; }, {"1030 A[W>R] QUANTITY 0"}},
      {"QUANTITY negative",
       "W",
       "R",
       [](ArcRow& r) { r.Quantity = -2; },
       {"1030 A[W>R] QUANTITY -2"}},
      {"QUANTITY above the guard",
       "W",
       "R",
       [](ArcRow& r) { r.Quantity = 1e300; },
       {"1009 A[W>R] QUANTITY 1e+300"}},
      {"QUANTITY missing is 1", "W", "R", [](ArcRow& r) { r.Quantity = kMissing; }, {}},
      {"PIPELINECOST negative",
       "W",
       "R",
       [](ArcRow& r) { r.PipelineCost = -1; },
       {"1023 A[W>R] PIPELINECOST -1 0"}},
      {"PIPELINECOST above the guard",
       "W",
       "R",
       [](ArcRow& r) { r.PipelineCost = 1e155; },
       {"1009 A[W>R] PIPELINECOST 1e+155"}},
      {"numeric checks still run after a name failed",
       "",
       "R",
       [](ArcRow& r) {
         // The bad name does not stop the checks of the numbers. The failed predecessor appears as
         // an empty text in the context, hence A[>R], while the good successor is still shown.
         r.Quantity = 0;
         r.PipelineCost = -1;
       },
       {"1024 N PREDECESSOR", "1030 A[>R] QUANTITY 0", "1023 A[>R] PIPELINECOST -1 0"}},
      {"self arc and a bad cost",
       "W",
       "w",
       [](ArcRow& r) { r.PipelineCost = -1; },
       {"1035 N W W", "1023 A[W>W] PIPELINECOST -1 0"}},
  };
  for (int mode : kAllModes) {
    for (const ArcCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", " + ModeName(mode));
      Harness h(mode, 0, 1, 0, 0);
      // The names go in before Setup runs, so a case's lambda works on a complete row with valid
      // default numbers.
      ArcRow r = h.Arc(c.Predecessor, c.Successor);
      c.Setup(r);
      const Status s = CheckArcRow(&h.Ctx, &r);
      EXPECT_EQ(DescribeAll(), c.Expected);
      EXPECT_EQ(s, c.Expected.empty() ? frame::kOk : frame::kDataError);
      for (const Recorded& m : Messages()) EXPECT_EQ(m.Dataset, "ARCDATA");
      // As with nodes, a rejected arc still uses up its place in the table.
      EXPECT_EQ(h.Net.ArcFill, 1);
    }
  }
}

// The two numeric columns are optional, and their defaults differ: a missing quantity is 1 unit
// per arc, a missing cost is 0.
TEST(ArcRowCheck, StoresNormalisedNamesAndDefaults) {
  Harness h(3, 0, 1, 0, 0);
  // EXTERNAL is allowed on this side only. It is stored in its normalised spelling, so later code
  // can compare it with one fixed text.
  ArcRow r = h.Arc(" external", "w ");
  r.Quantity = kMissing;
  r.PipelineCost = kMissing;
  ASSERT_EQ(CheckArcRow(&h.Ctx, &r), frame::kOk);
  EXPECT_STREQ(h.Net.Arcs[0].Predecessor, "EXTERNAL");
  EXPECT_STREQ(h.Net.Arcs[0].Successor, "W");
  EXPECT_EQ(h.Net.Arcs[0].Quantity, 1);
  EXPECT_EQ(h.Net.Arcs[0].PipelineCost, 0);
}

// ---------------------------------------------------------------------------
// DEMANDDATA
// ---------------------------------------------------------------------------

struct DemandCase {
  const char* Name;
  std::vector<int> Modes;
  // The harness is passed for the texts and also so that a case can declare a column absent
  // through h.DemandMap.
  std::function<void(DemandRow&, Harness&)> Setup;
  // Entries beginning with GUARD or AT are not final messages. The loop below turns them into 1009
  // or 1043 with the context that fits the run mode.
  std::vector<std::string> Expected;
};

TEST(DemandRowCheck, MessagesPerRuleAndRunMode) {
  const DemandCase cases[] = {
      {"valid", kAllModes, [](DemandRow&, Harness&) {}, {}},
      {"SKULOC EXTERNAL",
       kAllModes,
       [](DemandRow& r, Harness& h) { r.SkuLoc = h.Texts.Put("external"); },
       {"1008 N SKULOC"}},
      {"PERIOD missing",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Period = kMissing; },
       {"1024 S[R] PERIOD"}},
      {"PERIOD 0",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Period = 0; },
       {"1023 S[R] PERIOD 0 1"}},
      {"PERIOD fraction",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Period = 1.5; },
       {"1031 S[R] PERIOD"}},
      {"PERIOD beyond 32 bits",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Period = 2147483648.0; },
       {"1010 S[R] PERIOD 2147483648 2147483647"}},
      {"PERIOD unread in OPTISL and EVALISL",
       {1, 2},
       [](DemandRow& r, Harness&) { r.Period = kMissing; },
       {}},
      {"PERIODDESC missing",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.PeriodDesc = kMissing; },
       {"1024 P[R@1] PERIODDESC"}},
      {"MEAN negative: period context",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Mean = -1; },
       {"1023 P[R@1] MEAN -1 0"}},
      {"MEAN negative: SKU-location context without periods",
       {1, 2},
       [](DemandRow& r, Harness&) { r.Mean = -1; },
       {"1023 S[R] MEAN -1 0"}},
      {"MEAN negative: SKU-location context when PERIOD is absent",
       kPeriodicModes,
       [](DemandRow& r, Harness& h) {
         // A zero in the map marks the column as absent. The row still holds period 1, but the
         // context falls back to S[R]: the map decides, not the value in the row.
         h.DemandMap.Period = 0;
         r.Mean = -1;
       },
       {"1023 S[R] MEAN -1 0"}},
      {"PERIODDESC missing without PERIOD: SKU-location context",
       kPeriodicModes,
       [](DemandRow& r, Harness& h) {
         // The same fallback for a message about a missing value, which would otherwise read
         // P[R@1].
         h.DemandMap.Period = 0;
         r.PeriodDesc = kMissing;
       },
       {"1024 S[R] PERIODDESC"}},
      {"MEAN above the guard",
       kAllModes,
       [](DemandRow& r, Harness&) { r.Mean = 1e308; },
       {"GUARD MEAN 1e+308"}},
      {"MEAN of the largest quantity, VARIANCE of the largest variance",
       kAllModes,
       [](DemandRow& r, Harness&) {
         // Both values sit exactly on their limits and pass. The variance limit is the square of
         // the quantity limit: 1e15 * 1e15 = 1e30.
         r.Mean = 1e15;
         r.Variance = 1e30;
       },
       {}},
      {"MEAN and VARIANCE larger",
       kAllModes,
       [](DemandRow& r, Harness&) {
         // Both values are below the guard but above their own limits, so each gets message 1043
         // with its own limit as the last argument.
         r.Mean = 1e38;
         r.Variance = 2e30;
       },
       {"AT MEAN 1e+38 1e+15", "AT VARIANCE 2e+30 1e+30"}},
      {"VARIANCE negative",
       kPeriodicModes,
       [](DemandRow& r, Harness&) { r.Variance = -4; },
       {"1023 P[R@1] VARIANCE -4 0"}},
      {"missing moments are 0",
       kAllModes,
       [](DemandRow& r, Harness&) {
         // A missing moment is accepted without a message, unlike a missing PERIOD or PERIODDESC
         // in the periodic modes.
         r.Mean = kMissing;
         r.Variance = kMissing;
       },
       {}},
      {"three messages from one row, keyed by the row's PERIOD",
       kPeriodicModes,
       [](DemandRow& r, Harness&) {
         // A bad period does not end the row. Its own message can only name the SKU-location,
         // while the later ones use the row's value 0 as key, so they can still be traced to the
         // row.
         r.Period = 0;
         r.Mean = -1;
         r.Variance = -2;
       },
       {"1023 S[R] PERIOD 0 1", "1023 P[R@0] MEAN -1 0", "1023 P[R@0] VARIANCE -2 0"}},
  };
  for (const DemandCase& c : cases) {
    for (int mode : c.Modes) {
      SCOPED_TRACE(std::string(c.Name) + ", " + ModeName(mode));
      Harness h(mode, 0, 0, 1, 0);
      // The arguments are name, period, mean and variance. The leading blank and the lower case
      // check again that contexts show the normalised name.
      DemandRow r = h.Demand(" r", 1, 10, 25);
      c.Setup(r, h);
      const Status s = CheckDemandRow(&h.Ctx, &r);
      // A copy, since the placeholders are replaced differently for each mode and the case itself
      // is used again in the next round.
      std::vector<std::string> expected = c.Expected;
      // The context of the guard case depends on the run mode.
      for (std::string& e : expected) {
        // rfind with start position 0 tests for a prefix. Cutting five characters off "GUARD MEAN
        // 1e+308" keeps the blank after the word, so mode 1 gets "1009 S[R] MEAN 1e+308" and mode
        // 3 "1009 P[R@1] MEAN 1e+308".
        if (e.rfind("GUARD ", 0) == 0)
          e = "1009 " + std::string(mode <= 2 ? "S[R]" : "P[R@1]") + e.substr(5);
        // The same for the largest-quantity cases, cutting two characters. A text rewritten by the
        // step above now begins with 1009 and is not matched again.
        if (e.rfind("AT ", 0) == 0)
          e = "1043 " + std::string(mode <= 2 ? "S[R]" : "P[R@1]") + e.substr(2);
      }
      EXPECT_EQ(DescribeAll(), expected);
      EXPECT_EQ(s, expected.empty() ? frame::kOk : frame::kDataError);
      for (const Recorded& m : Messages()) EXPECT_EQ(m.Dataset, "DEMANDDATA");
      EXPECT_EQ(h.Net.DemandFill, 1);
    }
  }
}

// Period and description are given in the row for all modes, but modes 1 and 2 must store 0 for
// both, so that no period data appears in tables that are not kept by period.
TEST(DemandRowCheck, StoresPeriodOnlyWhereItIsRead) {
  for (int mode : kAllModes) {
    SCOPED_TRACE(ModeName(mode));
    Harness h(mode, 0, 0, 1, 0);
    // The mean is missing on purpose: the row still passes and 0 is stored, while the given
    // variance of 2 is kept.
    DemandRow r = h.Demand("r ", 4, kMissing, 2);
    ASSERT_EQ(CheckDemandRow(&h.Ctx, &r), frame::kOk);
    const DemandRecord& d = h.Net.Demands[0];
    EXPECT_STREQ(d.SkuLoc, "R");
    EXPECT_EQ(d.Period, mode <= 2 ? 0 : 4);
    // The test sets no description, so 202401 is the value the harness gives a new demand row.
    EXPECT_EQ(d.PeriodDesc, mode <= 2 ? 0 : 202401);
    EXPECT_EQ(d.Mean, 0);
    EXPECT_EQ(d.Variance, 2);
  }
}

// ---------------------------------------------------------------------------
// INVENTORYDATA
// ---------------------------------------------------------------------------

struct InventoryCase {
  const char* Name;
  std::vector<int> Modes;
  std::function<void(InventoryRow&, Harness&)> Setup;
  std::vector<std::string> Expected;
};

TEST(InventoryRowCheck, MessagesPerRuleAndRunMode) {
  // Modes 3, 6, 7 and 9 do not read the reorder and order-up-to levels; modes 4, 5 and 8 do.
  // Together the two lists make up kPeriodicModes, so a rule that differs between them needs one
  // case for each.
  const std::vector<int> amount_modes = {3, 6, 7, 9};
  const std::vector<int> level_modes = {4, 5, 8};
  const InventoryCase cases[] = {
      {"valid", kPeriodicModes, [](InventoryRow&, Harness&) {}, {}},
      {"SKULOC blank",
       kPeriodicModes,
       [](InventoryRow& r, Harness& h) { r.SkuLoc = h.Texts.Put(" "); },
       {"1024 N SKULOC"}},
      {"PERIOD 0",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.Period = 0; },
       {"1023 S[R] PERIOD 0 1"}},
      {"PERIOD untested when absent",
       amount_modes,
       [](InventoryRow& r, Harness& h) {
         // With the column declared absent, these modes skip the test and the 0 passes. The next
         // case has the same row and map with the opposite result.
         h.InventoryMap.Period = 0;
         r.Period = 0;
       },
       {}},
      {"PERIOD tested even when absent",
       level_modes,
       [](InventoryRow& r, Harness& h) {
         // The modes with levels test PERIOD without asking the map, so the same 0 is reported
         // here.
         h.InventoryMap.Period = 0;
         r.Period = 0;
       },
       {"1023 S[R] PERIOD 0 1"}},
      {"ORDERFLAG fraction",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.OrderFlag = 0.5; },
       {"1031 P[R@1] ORDERFLAG"}},
      {"ORDERFLAG negative fraction",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.OrderFlag = -0.5; },
       {"1031 P[R@1] ORDERFLAG"}},
      {"ORDERFLAG 2",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.OrderFlag = 2; },
       {"1016 P[R@1] ORDERFLAG 2"}},
      {"ORDERFLAG 2^31",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.OrderFlag = 2147483648.0; },
       {"1016 P[R@1] ORDERFLAG 2147483648"}},
      {"ORDERFLAG missing",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.OrderFlag = kMissing; },
       {"1024 P[R@1] ORDERFLAG"}},
      {"ORDERFLAG -0", kPeriodicModes, [](InventoryRow& r, Harness&) { r.OrderFlag = -0.0; }, {}},
      {"AMOUNT negative",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.Amount = -1; },
       {"1023 P[R@1] AMOUNT -1 0"}},
      {"AMOUNT above the guard",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.Amount = 1e200; },
       {"1009 P[R@1] AMOUNT 1e+200"}},
      {"AMOUNT of the largest quantity",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.Amount = 1e15; },
       {}},
      {"AMOUNT above the largest quantity",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) { r.Amount = 2e15; },
       {"1043 P[R@1] AMOUNT 2e+15 1e+15"}},
      {"reorder level above order-up-to level",
       level_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = 30; },
       {"1019 P[R@1] 30 20"}},
      {"reorder level equal to order-up-to level",
       level_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = 20; },
       {}},
      {"only one level given",
       level_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = kMissing; },
       {"1019 P[R@1] . 20"}},
      {"neither level given",
       level_modes,
       [](InventoryRow& r, Harness&) {
         // Leaving out both levels is allowed. Leaving out one is not: message 1019 then shows a
         // dot for the missing one, as in the case above.
         r.ReorderLevel = kMissing;
         r.OrderUpToLevel = kMissing;
       },
       {}},
      {"levels unread where no levels are given",
       amount_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = 30; },
       {}},
      {"level order untested after an earlier failure",
       level_modes,
       [](InventoryRow& r, Harness&) {
         // A reorder level of 30 above the order-up-to level of 20 would give 1019. The comparison
         // is skipped once the negative amount has failed the row.
         r.Amount = -1;
         r.ReorderLevel = 30;
       },
       {"1023 P[R@1] AMOUNT -1 0"}},
      {"order-up-to level beyond the guard",
       level_modes,
       [](InventoryRow& r, Harness&) { r.OrderUpToLevel = 1e300; },
       {"1009 P[R@1] ORDERUPTOLEVEL 1e+300"}},
      {"reorder level beyond the guard below",
       level_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = -1e300; },
       {"1009 P[R@1] REORDERLEVEL -1e+300"}},
      {"levels of the largest quantity either way",
       level_modes,
       [](InventoryRow& r, Harness&) {
         // Levels may be negative, so their limit applies to the magnitude, and -1e15 is as
         // acceptable as 1e15. AMOUNT, in contrast, has 0 as its lower bound.
         r.ReorderLevel = -1e15;
         r.OrderUpToLevel = 1e15;
       },
       {}},
      {"order-up-to level above the largest quantity",
       level_modes,
       [](InventoryRow& r, Harness&) { r.OrderUpToLevel = 2e15; },
       {"1043 P[R@1] ORDERUPTOLEVEL 2e+15 1e+15"}},
      {"reorder level above the largest quantity below 0",
       level_modes,
       [](InventoryRow& r, Harness&) { r.ReorderLevel = -2e15; },
       {"1043 P[R@1] REORDERLEVEL -2e+15 1e+15"}},
      {"one row, three messages in run-mode order",
       kPeriodicModes,
       [](InventoryRow& r, Harness&) {
         r.Period = 2.5;
         r.OrderFlag = 3;
         r.Amount = -2;
       },
       {"1031 S[R] PERIOD", "1016 P[R@2.5] ORDERFLAG 3", "1023 P[R@2.5] AMOUNT -2 0"}},
  };
  for (const InventoryCase& c : cases) {
    for (int mode : c.Modes) {
      SCOPED_TRACE(std::string(c.Name) + ", " + ModeName(mode));
      Harness h(mode, 0, 0, 0, 1);
      // The harness fills in the levels 10 and 20, so a case that sets a reorder level of 30
      // breaks their order, and 20 just meets it.
      InventoryRow r = h.Inventory("R", 1);
      c.Setup(r, h);
      const Status s = CheckInventoryRow(&h.Ctx, &r);
      EXPECT_EQ(DescribeAll(), c.Expected);
      EXPECT_EQ(s, c.Expected.empty() ? frame::kOk : frame::kDataError);
      for (const Recorded& m : Messages()) EXPECT_EQ(m.Dataset, "INVENTORYDATA");
      EXPECT_EQ(h.Net.InventoryFill, 1);
    }
  }
}

TEST(InventoryRowCheck, StoresLevelsOnlyWhereTheyAreGiven) {
  for (int mode : kPeriodicModes) {
    SCOPED_TRACE(ModeName(mode));
    Harness h(mode, 0, 0, 0, 1);
    InventoryRow r = h.Inventory(" r", 3);
    // Negative zero counts as the flag value 0, neither a fraction nor a value out of range.
    r.OrderFlag = -0.0;
    r.Amount = kMissing;
    ASSERT_EQ(CheckInventoryRow(&h.Ctx, &r), frame::kOk);
    const InventoryRecord& v = h.Net.Inventories[0];
    EXPECT_STREQ(v.SkuLoc, "R");
    EXPECT_EQ(v.Period, 3);
    EXPECT_EQ(v.OrderFlag, 0);
    EXPECT_EQ(v.Amount, 0);
    // The same modes as level_modes in the test above; the two have to change together.
    const bool levels = mode == 4 || mode == 5 || mode == 8;
    // Modes that do not read the levels store 0 for both, so 0 in the table does not by itself
    // mean that a level of 0 was given.
    EXPECT_EQ(v.ReorderLevel, levels ? 10 : 0);
    EXPECT_EQ(v.OrderUpToLevel, levels ? 20 : 0);
  }
}

// ---------------------------------------------------------------------------
// Any value in any numeric field: the result agrees with the messages, and a
// stored whole number is the value itself.
// ---------------------------------------------------------------------------

TEST(RowChecks, AnyValueInAnyFieldIsReportedOrStoredIntact) {
  // Chosen for the ways a double can go wrong on its way into a 32-bit integer: not a number,
  // infinite, negative zero, negative, a fraction, too large by far, and the two neighbours
  // 2147483647 and 2147483648. The 1 at the end is an ordinary value.
  const double values[] = {kMissing,
                           std::nan(""),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           -0.0,
                           -3,
                           1e308,
                           2147483648.0,
                           9007199254740992.0,
                           2.5,
                           2147483647.0,
                           1};
  using NodeField = double NodeRow::*;
  // Pointers to members let one loop write any of the fields by r.*f, and let the checks below
  // recognise which field is under test. A numeric column added to NodeRow has to be listed here
  // to be covered.
  const NodeField node_fields[] = {
      &NodeRow::LeadTime,    &NodeRow::LeadTimeMin,   &NodeRow::LeadTimeMax,
      &NodeRow::HoldingCost, &NodeRow::FixedCost,     &NodeRow::ServiceLevel,
      &NodeRow::BatchSize,   &NodeRow::OrderMin,      &NodeRow::OrderMax,
      &NodeRow::Pbr,         &NodeRow::NextReplenish, &NodeRow::DemandInterval};
  for (int mode : kAllModes) {
    for (NodeField f : node_fields) {
      for (double v : values) {
        Harness h(mode, 1, 0, 0, 0);
        NodeRow r = h.Node("R");
        // The widest lead-time range, so that every accepted LEADTIME lies in it.
        if (h.NodeMap.LeadTimeMin) r.LeadTimeMin = 0;
        if (h.NodeMap.LeadTimeMax) r.LeadTimeMax = 2147483647.0;
        // Written after the bounds, so that the tested value wins when the field is itself
        // LEADTIMEMIN or LEADTIMEMAX.
        r.*f = v;
        const Status s = CheckNodeRow(&h.Ctx, &r);
        SCOPED_TRACE(ModeName(mode) + " value " + Shortest(v));
        // Works in both directions: a failure without a message and a message with a passing
        // status are both errors. This holds for any value, so no expected text per combination is
        // needed.
        EXPECT_EQ(s != frame::kOk, !Messages().empty());
        if (s == frame::kOk) {
          const NodeInput& in = h.Net.Nodes[0].In;
          // A value of 2^31 or more forced into int32_t would typically come out negative, which
          // this loop would catch.
          for (int32_t stored : {in.LeadTime, in.LeadTimeMin, in.LeadTimeMax, in.Pbr}) {
            EXPECT_GE(stored, 0);
          }
          if (f == &NodeRow::LeadTime) {
            EXPECT_EQ(in.LeadTime, r.LeadTime);
          }
          if (f == &NodeRow::Pbr) {
            // Compared with the row after the call and not with v. A missing PBR is accepted and
            // stored as 1, so the row itself must by then hold that 1 for the two to agree.
            EXPECT_EQ(in.Pbr, r.Pbr);
          }
          if (f == &NodeRow::BatchSize && mode > 2) {
            // Modes 1 and 2 do not read BATCHSIZE and store 0 whatever the row says, so the
            // comparison is limited to the periodic modes.
            EXPECT_EQ(in.BatchSize, r.BatchSize);
          }
        }
      }
    }
  }
  for (int mode : kAllModes) {
    for (double v : values) {
      for (int field = 0; field < 4; ++field) {
        Harness h(mode, 0, 0, 1, 0);
        DemandRow r = h.Demand("R", 1, 10, 25);
        // The array is rebuilt each round because the pointers refer to the row of that round. The
        // field number in the trace is the position in this list.
        double* slots[] = {&r.Period, &r.PeriodDesc, &r.Mean, &r.Variance};
        *slots[field] = v;
        const Status s = CheckDemandRow(&h.Ctx, &r);
        SCOPED_TRACE(ModeName(mode) + " demand field " + std::to_string(field) + " value " +
                     Shortest(v));
        EXPECT_EQ(s != frame::kOk, !Messages().empty());
        // Only where PERIOD is read. There a missing period is refused, so any accepted row must
        // have stored v itself.
        if (s == frame::kOk && field == 0 && mode > 2) {
          EXPECT_EQ(h.Net.Demands[0].Period, v);
        }
        if (s == frame::kOk) {
          // Tested whichever field was changed: a missing mean has to become 0 before it is
          // stored, so that sums over demands never meet a missing value.
          EXPECT_FALSE(frame::IsMissing(h.Net.Demands[0].Mean));
        }
      }
    }
  }
  for (int mode : kPeriodicModes) {
    for (double v : values) {
      for (int field = 0; field < 5; ++field) {
        Harness h(mode, 0, 0, 0, 1);
        InventoryRow r = h.Inventory("R", 1);
        // The order differs from that in the demand loop. To read a trace, count from here: 0 is
        // the period and 4 the order flag.
        double* slots[] = {&r.Period, &r.Amount, &r.ReorderLevel, &r.OrderUpToLevel, &r.OrderFlag};
        *slots[field] = v;
        const Status s = CheckInventoryRow(&h.Ctx, &r);
        SCOPED_TRACE(ModeName(mode) + " inventory field " + std::to_string(field) + " value " +
                     Shortest(v));
        EXPECT_EQ(s != frame::kOk, !Messages().empty());
        if (s == frame::kOk) {
          EXPECT_EQ(h.Net.Inventories[0].Period, r.Period);
          // Of the values tried, only negative zero and 1 are valid flags. Anything else in the
          // table would mean that a fraction or a large number was cut down to fit.
          EXPECT_TRUE(h.Net.Inventories[0].OrderFlag == 0 || h.Net.Inventories[0].OrderFlag == 1);
        }
      }
    }
  }
  for (int mode : kAllModes) {
    for (double v : values) {
      for (int field = 0; field < 2; ++field) {
        Harness h(mode, 0, 1, 0, 0);
        ArcRow r = h.Arc("W", "R");
        (field == 0 ? r.Quantity : r.PipelineCost) = v;
        const Status s = CheckArcRow(&h.Ctx, &r);
        SCOPED_TRACE(ModeName(mode) + " arc field " + std::to_string(field) + " value " +
                     Shortest(v));
        EXPECT_EQ(s != frame::kOk, !Messages().empty());
        if (s == frame::kOk) {
          // Strictly positive, since 0 and negative quantities are refused and a missing one
          // becomes 1.
          EXPECT_GT(h.Net.Arcs[0].Quantity, 0);
          // kHugeValue is the guard, so no accepted quantity or cost may lie above it, infinity
          // included.
          EXPECT_LE(h.Net.Arcs[0].Quantity, kHugeValue);
          EXPECT_LE(h.Net.Arcs[0].PipelineCost, kHugeValue);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tov::velt::test
