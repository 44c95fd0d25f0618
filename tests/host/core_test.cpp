// Tests of the host runtime's parts that need no module: statement
// splitting, host variables, the message catalogue and module memory.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/core/log.h"
#include "host/core/memory.h"
#include "host/core/program.h"
#include "host/core/runtime.h"

namespace tov::host {
// The declaration stands outside the unnamed namespace on purpose: inside it the name would get
// internal linkage and no longer refer to the definition in tov::host.
extern const char* const kBuiltinCatalogue;
namespace {

// Reduces a program to its statement keywords, with "*" standing for a comment statement. A failed
// split is recorded by EXPECT_TRUE but does not stop the test, so the caller still compares
// whatever st holds.
std::vector<std::string> Keywords(const std::string& text) {
  std::vector<Statement> st;
  ProgramError e;
  EXPECT_TRUE(SplitStatements(text, st, e)) << e.message;
  std::vector<std::string> k;
  for (auto& s : st) k.push_back(s.comment ? "*" : s.keyword);
  return k;
}

TEST(Program, SplitsStatementsAroundQuotesAndComments) {
  EXPECT_EQ(Keywords("libname a 'x;y';\n/* c; */ %let v = 1;\n* note; proc velt; run;"),
            (std::vector<std::string>{"LIBNAME", "%LET", "*", "PROC", "RUN"}));
  // A doubled quote stays inside the string.
  EXPECT_EQ(Keywords("%put 'it''s; fine'; quit;"), (std::vector<std::string>{"%PUT", "QUIT"}));
}

TEST(Program, ReportsWhereAQuoteOrCommentStarts) {
  struct Case {
    const char* text;
    int line, column;
    const char* what;
  } cases[] = {
      {"proc velt;\n  out='abc;\nrun;", 2, 7, "quoted string"},
      {"run;\n\n /* never closed", 3, 2, "comment"},
      {"proc velt", 1, 1, "semicolon"},
  };
  for (const Case& c : cases) {
    std::vector<Statement> st;
    ProgramError e;
    EXPECT_FALSE(SplitStatements(c.text, st, e)) << c.text;
    EXPECT_EQ(e.line, c.line) << c.text;
    EXPECT_EQ(e.column, c.column) << c.text;
    EXPECT_NE(e.message.find(c.what), std::string::npos) << e.message;
  }
}

// A LIBNAME or OPTIONS statement that ran into the next statement ends
// where that statement's keyword stands; keywords inside quotes, comments,
// parentheses or as values, and a library reference that is a keyword, do
// not count.
TEST(Program, AStatementMissingItsSemicolonEndsBeforeTheNextKeyword) {
  struct Case {
    const char* text;
    std::vector<std::string> keywords;
    const char* first;  // the text of the first statement
  } cases[] = {
      {"libname d 'x'\nproc velt; run;", {"LIBNAME", "PROC", "RUN"}, "libname d 'x'\n"},
      {"options debug='SYN'\n%put x;", {"OPTIONS", "%PUT"}, "options debug='SYN'\n"},
      {"libname d 'run proc' /* quit */ text=(run data);", {"LIBNAME"}, nullptr},
      {"libname data '.'; libname run '.';", {"LIBNAME", "LIBNAME"}, "libname data '.';"},
      {"options debug=run;", {"OPTIONS"}, nullptr},
      {"libname d 'it''s proc' libname e 'y';", {"LIBNAME", "LIBNAME"}, "libname d 'it''s proc' "},
  };
  for (const Case& c : cases) {
    std::vector<Statement> st;
    ProgramError e;
    ASSERT_TRUE(SplitStatements(c.text, st, e)) << c.text << ": " << e.message;
    std::vector<std::string> k;
    for (auto& x : st) k.push_back(x.keyword);
    EXPECT_EQ(k, c.keywords) << c.text;
    EXPECT_EQ(st[0].unterminated, c.first != nullptr && std::string(c.first).back() != ';')
        << c.text;
    if (c.first != nullptr) {
      EXPECT_EQ(std::string(c.text).substr(st[0].begin, st[0].end - st[0].begin), c.first);
    }
  }
  std::vector<Statement> st;
  ProgramError e;
  ASSERT_TRUE(SplitStatements("libname d 'x'\n\n  proc velt;", st, e));
  EXPECT_EQ(st[0].next_keyword, "PROC");
  EXPECT_EQ(st[0].next_line, 3);
  EXPECT_EQ(st[1].line, 3);
  EXPECT_EQ(st[1].column, 3);
}

TEST(Log, ProgressLineText) {
  // 1200 of 5000 is 24%, and 1200 in 4 seconds is 300 per second.
  EXPECT_EQ(ProgressText("VELT", "networks", 1200, 5000, 4.0),
            "PROC VELT: 1200 of 5000 networks (24%), 300 per second");
  // A total of 0 drops both the "of" part and the percentage; an elapsed time of 0, as in the next
  // check, drops the rate, which would otherwise divide by zero.
  EXPECT_EQ(ProgressText("VELT", "networks", 5, 0, 2.0), "PROC VELT: 5 networks, 2.5 per second");
  EXPECT_EQ(ProgressText("VELT", "networks", 7, 7, 0.0), "PROC VELT: 7 of 7 networks (100%)");
}

// The progress line with the work inside the network under way and the
// time left: the share of the step done is (networks done + the share of
// the network under way) / networks, and the time left is the time so far
// times (1 - share) / share.
TEST(Log, ProgressLineWithTheWorkInsideAndTheTimeLeft) {
  struct Case {
    const char* procedure;
    const char* unit;
    int64_t done, total;
    WorkLevel outer, inner;
    double seconds;
    const char* text;
    double left;  // -1: no estimate
  };
  const Case cases[] = {
      // 3.25 of 10 after 13 s: 13 * 6.75 / 3.25 = 27 s.
      {"VELT",
       "networks",
       3,
       10,
       {"SKU-location policies", 25, 100},
       {},
       13.0,
       "PROC VELT: 3 of 10 networks (30%), 0.2 per second; now SKU-location policies 25 of "
       "100; about 27 s left",
       27.0},
      // A phase without a total hides the share of the step below it.
      {"VELT",
       "networks",
       0,
       1,
       {"network simulations", 12, 0},
       {"replications", 50, 200},
       30.0,
       "PROC VELT: 0 of 1 networks (0%), 0.0 per second; now network simulations 12, "
       "replications 50 of 200",
       -1},
      // Only the inner level: 0.75 of the one network after 9 s leaves 3 s.
      {"VELT",
       "networks",
       0,
       1,
       {},
       {"replications", 150, 200},
       9.0,
       "PROC VELT: 0 of 1 networks (0%), 0.0 per second; now replications 150 of 200; about 3 "
       "s left",
       3.0},
      // 1 of 100 after 125 s: 12375 s, shown to the minute.
      {"VELT",
       "networks",
       1,
       100,
       {},
       {},
       125.0,
       "PROC VELT: 1 of 100 networks (1%), 0.0 per second; about 3 h 26 min left",
       12375.0},
      // Less than a second of work gives no estimate.
      {"VELT",
       "networks",
       0,
       1,
       {},
       {"replications", 150, 200},
       0.5,
       "PROC VELT: 0 of 1 networks (0%), 0.0 per second; now replications 150 of 200",
       -1},
      {"VELT",
       "networks",
       4,
       4,
       {},
       {},
       2.0,
       "PROC VELT: 4 of 4 networks (100%), 2.0 per second",
       0.0},
      // A procedure that counts no units shows its phase alone.
      {"GANTOR", "", 0, 0, {"units given", 5000, 0}, {}, 4.0, "PROC GANTOR: units given 5000", -1},
      {"GANTOR", "", 0, 0, {}, {}, 4.0, "PROC GANTOR: started", -1},
  };
  for (const Case& c : cases) {
    StepProgress p;
    std::snprintf(p.Unit, sizeof p.Unit, "%s", c.unit);
    p.Done = c.done;
    p.Total = c.total;
    p.Work[0] = c.outer;
    p.Work[1] = c.inner;
    EXPECT_EQ(ProgressText(c.procedure, p, c.seconds), c.text);
    if (c.left < 0)
      EXPECT_EQ(SecondsLeft(p, c.seconds), -1.0) << c.text;
    else
      EXPECT_NEAR(SecondsLeft(p, c.seconds), c.left, 1e-9 * (1 + c.left)) << c.text;
  }
}

// With worker processes the line adds up what they compute: the networks
// written out, then the networks under way in the workers, a phase they
// share with its counts summed (none where their phases differ: the mean
// share of those networks instead), and the time left from the share of
// the step done, (written + computed but not yet written + the shares of
// the networks under way) / networks.
TEST(Log, ProgressLineAddsUpTheWorkers) {
  struct Running {
    WorkLevel outer, inner;
  };
  struct Case {
    int64_t done, total;
    int32_t workers;
    std::vector<Running> running;
    int64_t ahead;
    double seconds;
    const char* text;
    double share;  // of the step done
    double left;   // -1: no estimate
  };
  const Case cases[] = {
      // Eight networks three quarters through their replications: 1206 of
      // 5000 after 4 s leaves 4 * 3794 / 1206 = 12.58 s.
      {1200, 5000, 8, std::vector<Running>(8, Running{{}, {"replications", 150, 200}}), 0, 4.0,
       "PROC VELT: 1200 of 5000 networks (24%), 300 per second; 8 workers: now 8 networks, "
       "replications 1200 of 1600; about 13 s left",
       1206.0 / 5000, 4.0 * 3794 / 1206},
      // Phases that differ: shares 0.25, 0.25, 0 (no total) and 1, mean
      // 0.375; with 3 written and 1 computed, 5.5 of 40: 6 * 34.5 / 5.5 s.
      {3,
       40,
       4,
       {{{"SKU-location policies", 10, 40}, {}},
        {{"SKU-location policies", 10, 40}, {}},
        {{"network simulations", 5, 0}, {}},
        {{"SKU-location policies", 40, 40}, {}}},
       1,
       6.0,
       "PROC VELT: 3 of 40 networks (7%), 0.5 per second; 4 workers: now 4 networks, 37% done; "
       "about 38 s left",
       5.5 / 40,
       6.0 * 34.5 / 5.5},
      // One shared phase, one total unknown: summed without a total; a
      // phase without a total gives no share, so no estimate.
      {0,
       2,
       2,
       {{{"network simulations", 12, 0}, {"replications", 50, 200}},
        {{"network simulations", 3, 0}, {"replications", 20, 0}}},
       0,
       10.0,
       "PROC VELT: 0 of 2 networks (0%), 0.0 per second; 2 workers: now 2 networks, network "
       "simulations 15, replications 70",
       0.0,
       -1},
      // The outer phase shared, the inner ones differ: the outer one alone;
      // shares 0.25 and 0.5: 1.75 of 3 after 5 s leaves 5 * 1.25 / 1.75.
      {1,
       3,
       3,
       {{{"p", 1, 4}, {"a", 1, 2}}, {{"p", 2, 4}, {"b", 1, 2}}},
       0,
       5.0,
       "PROC VELT: 1 of 3 networks (33%), 0.2 per second; 3 workers: now 2 networks, p 3 of 8; "
       "about 4 s left",
       1.75 / 3,
       5.0 * 1.25 / 1.75},
      // One network under way that has reported nothing, two computed and
      // not yet written: 7 of 10 after 5 s leaves 5 * 3 / 7.
      {5,
       10,
       3,
       {Running{}},
       2,
       5.0,
       "PROC VELT: 5 of 10 networks (50%), 1.0 per second; 3 workers: now 1 network; about 2 s "
       "left",
       0.7,
       5.0 * 3 / 7},
      // Nothing under way yet, less than a second: no estimate.
      {0,
       10,
       2,
       {},
       0,
       0.5,
       "PROC VELT: 0 of 10 networks (0%), 0.0 per second; 2 workers",
       0.0,
       -1},
      // The last network written: the workers are not mentioned.
      {10, 10, 2, {}, 0, 5.0, "PROC VELT: 10 of 10 networks (100%), 2.0 per second", 1.0, 0.0},
  };
  for (const Case& c : cases) {
    StepProgress written;
    std::snprintf(written.Unit, sizeof written.Unit, "%s", "networks");
    written.Done = c.done;
    written.Total = c.total;
    // The step's own process reports no work of its own.
    std::vector<std::array<WorkLevel, 2>> levels;
    for (const Running& r : c.running) levels.push_back({r.outer, r.inner});
    std::vector<const WorkLevel*> running;
    for (const auto& l : levels) running.push_back(l.data());
    const StepProgress p = AddWorkers(written, c.workers, running, c.ahead);
    EXPECT_EQ(p.Running, static_cast<int64_t>(c.running.size()));
    EXPECT_EQ(ProgressText("VELT", p, c.seconds), c.text);
    EXPECT_NEAR(StepShare(p), c.share, 1e-12) << c.text;
    if (c.left < 0)
      EXPECT_EQ(SecondsLeft(p, c.seconds), -1.0) << c.text;
    else
      EXPECT_NEAR(SecondsLeft(p, c.seconds), c.left, 1e-9 * (1 + c.left)) << c.text;
  }
}

TEST(Log, DurationsAsPeopleReadThem) {
  const std::pair<double, const char*> cases[] = {
      {0.2, "0 s"},       {59.4, "59 s"},          {59.6, "1 min"},
      {125, "2 min 5 s"}, {3599.4, "59 min 59 s"}, {3600, "1 h"},
      {3629, "1 h"},      {3630, "1 h 1 min"},     {90000, "25 h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

TEST(Program, StatementPositions) {
  std::vector<Statement> st;
  ProgramError e;
  ASSERT_TRUE(SplitStatements("a;\n  b c;", st, e));
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[1].line, 2);
  EXPECT_EQ(st[1].column, 3);
  // Offsets count bytes from 0: "a;" and the newline take 0 to 2, the two spaces 3 and 4, so "b"
  // is at 5. The end lies one past the semicolon, 5 + 4 = 9.
  EXPECT_EQ(st[1].begin, 5u);
  EXPECT_EQ(st[1].end, 9u);
}

TEST(Program, SplitWordsUnquotesAndSeparatesEquals) {
  auto w = SplitWords("options debug='a''b' x=1;");
  // The words are options, debug, =, a'b, x, = and 1: an equals sign splits without spaces around
  // it, and the closing semicolon is no word.
  ASSERT_EQ(w.size(), 7u);
  EXPECT_EQ(w[1].text, "debug");
  EXPECT_EQ(w[2].text, "=");
  EXPECT_TRUE(w[3].quoted);
  EXPECT_EQ(w[3].text, "a'b");
  EXPECT_EQ(w[6].text, "1");
}

TEST(Catalogue, BuiltinLoadsAndHasEveryNumberedMessage) {
  Catalogue c;
  std::string error;
  ASSERT_TRUE(c.Load(kBuiltinCatalogue, error)) << error;
  EXPECT_NE(c.Find(129, 54), nullptr);
  for (int n : {300, 301, 302, 303, 304, 305, 306, 308,  309,  310,
                311, 312, 313, 314, 315, 316, 317, 3017, 3018, 3019})
    EXPECT_NE(c.Find(748, n), nullptr) << n;
  for (int n = 1001; n <= 1043; ++n) EXPECT_NE(c.Find(748, n), nullptr) << n;
  EXPECT_EQ(c.Find(748, 1012)->severity, Severity::Error);
}

TEST(Catalogue, RejectsMalformedLinesWithTheirNumber) {
  Catalogue c;
  std::string error;
  EXPECT_FALSE(c.Load("# fine\n748 1 NOTE ok\n748 x NOTE bad\n", error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_FALSE(c.Load("748 2 LOUD text\n", error));
  EXPECT_NE(error.find("LOUD"), std::string::npos) << error;
}

TEST(Catalogue, FormatsArgumentsInPlace) {
  tov_msg_arg args[3] = {};
  args[0].kind = TOV_ARG_TEXT;
  args[0].text = "N1xx";
  // The length decides how much is printed, not the terminating NUL: "N1xx" with length 2 gives
  // "N1".
  args[0].text_length = 2;
  args[1].kind = TOV_ARG_NUMBER;
  args[1].number = 0.1;
  args[2].kind = TOV_ARG_NUMBER;
  args[2].number = std::nan("");
  // Placeholders pick arguments by number from 1, in whatever order they occur. A NaN prints as a
  // period, and so does %4, which has no argument among the three.
  EXPECT_EQ(Catalogue::Format("%2 then %1, %3, %4.", 3, args), "0.1 then N1, ., .");
}

TEST(Log, NumberedMessagesCarrySetNumberAndSeverity) {
  Log log;
  log.CaptureOnly(true);
  Catalogue c;
  std::string error;
  ASSERT_TRUE(c.Load("748 1 WARNING careful %1\n748 2 ERROR broken\n", error));
  tov_msg_arg a{};
  a.kind = TOV_ARG_INT;
  a.integer = 7;
  log.Message(c, 748, 1, 1, &a);
  log.Message(c, 748, 2, 0, nullptr);
  // Number 3 was not loaded. The message still yields a line, but the error count checked below
  // stays at 1, from 748-2 alone.
  log.Message(c, 748, 3, 1, &a);
  ASSERT_EQ(log.Captured().size(), 3u);
  EXPECT_EQ(log.Captured()[0], "WARNING 748-1: careful 7");
  EXPECT_EQ(log.Captured()[1], "ERROR 748-2: broken");
  EXPECT_NE(log.Captured()[2].find("748-3 is not in the message catalogue"), std::string::npos);
  EXPECT_EQ(log.Errors(), 1);
}

// Within a step the log shows the first FoldAfter() lines of each message
// number; a folded message takes the header before it and the hint after it
// along; the step's end names each folded number with its count; outside a
// step, and with FoldAfter() 0, every line shows.
TEST(Log, RepeatedMessagesFoldWithTheirHeadersAndHints) {
  Catalogue c;
  std::string error;
  ASSERT_TRUE(
      c.Load("748 303 NOTE where %1\n748 1005 ERROR again\n748 1025 WARNING capped\n"
             "748 321 NOTE hint %1\n",
             error));
  auto text = [](const char* t) {
    tov_msg_arg a{};
    a.kind = TOV_ARG_TEXT;
    a.text = t;
    a.text_length = -1;
    return a;
  };
  Log log;
  log.CaptureOnly(true);
  log.SetFoldAfter(2);
  log.BeginStep();
  for (int i = 0; i < 4; ++i) {
    const std::string where = "S" + std::to_string(i);
    const tov_msg_arg w = text(where.c_str());
    log.Message(c, 748, 303, 1, &w);
    log.Message(c, 748, 1005, 0, nullptr);
    log.Message(c, 748, 321, 1, &w);
  }
  log.Line("SKULOC=A1");
  log.Message(c, 748, 1025, 0, nullptr);
  for (int i = 0; i < 2; ++i) {
    log.Line("SKULOC=B" + std::to_string(i));
    log.Message(c, 748, 1025, 0, nullptr);
  }
  log.Line("plain");
  log.EndStep();
  log.Message(c, 748, 1005, 0, nullptr);  // after the step: shown
  const std::vector<std::string> expected = {
      "NOTE 748-303: where S0",
      "ERROR 748-1005: again",
      "NOTE 748-321: hint S0",
      "NOTE 748-303: where S1",
      "ERROR 748-1005: again",
      "NOTE 748-321: hint S1",
      "SKULOC=A1",
      "WARNING 748-1025: capped",
      "SKULOC=B0",
      "WARNING 748-1025: capped",
      "plain",
      "NOTE: 2 more ERROR 748-1005 messages of this step are not shown: the log shows the "
      "first 2 of each message number. tov run --all-messages shows them all; the MESSAGE= "
      "data set of the step, when it has one, holds every data message.",
      "NOTE: 1 more WARNING 748-1025 messages of this step are not shown: the log shows the "
      "first 2 of each message number. tov run --all-messages shows them all; the MESSAGE= "
      "data set of the step, when it has one, holds every data message.",
      "ERROR 748-1005: again"};
  EXPECT_EQ(log.Captured(), expected);
  // Folded errors and warnings still count.
  EXPECT_EQ(log.Errors(), 5);
  EXPECT_EQ(log.Warnings(), 3);

  // A hint that repeats word for word shows once in a step (the processes
  // of a parallel step may each give it once), and again in the next step.
  Log once;
  once.CaptureOnly(true);
  once.SetFoldAfter(2);
  const tov_msg_arg same = text("S9");
  for (int step = 0; step < 2; ++step) {
    once.BeginStep();
    for (int i = 0; i < 2; ++i) {
      once.Message(c, 748, 1005, 0, nullptr);
      once.Message(c, 748, 321, 1, &same);
    }
    once.EndStep();
  }
  const std::vector<std::string> hinted_once = {"ERROR 748-1005: again", "NOTE 748-321: hint S9",
                                                "ERROR 748-1005: again", "ERROR 748-1005: again",
                                                "NOTE 748-321: hint S9", "ERROR 748-1005: again"};
  EXPECT_EQ(once.Captured(), hinted_once);

  Log all;
  all.CaptureOnly(true);
  all.SetFoldAfter(0);
  all.BeginStep();
  for (int i = 0; i < 7; ++i) all.Message(c, 748, 1005, 0, nullptr);
  all.EndStep();
  EXPECT_EQ(all.Captured().size(), 7u);

  // A new step starts counting again.
  Log again;
  again.CaptureOnly(true);
  again.SetFoldAfter(1);
  for (int step = 0; step < 2; ++step) {
    again.BeginStep();
    again.Message(c, 748, 1025, 0, nullptr);
    again.Message(c, 748, 1025, 0, nullptr);
    again.EndStep();
  }
  ASSERT_EQ(again.Captured().size(), 4u);
  EXPECT_EQ(again.Captured()[2], "WARNING 748-1025: capped");
}

TEST(Memory, PoolsAreZeroFilledAndReleasedWhole) {
  Memory m;
  tov_pool* p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "step");
  ASSERT_NE(p, nullptr);
  for (std::size_t size : {1u, 24u, 4000u, 200000u}) {
    auto* b = static_cast<unsigned char*>(p->ops->allocate(p, size, TOV_ALLOC_POOL_ZERO));
    ASSERT_NE(b, nullptr);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << size;
    // Dirtying each block exposes a later one that overlaps it or reuses its bytes without being
    // cleared.
    std::memset(b, 0xAB, size);
  }
  // The four requests add up to 1 + 24 + 4000 + 200000 = 204025 bytes.
  EXPECT_GT(m.LiveBytes(), 204000u);
  EXPECT_EQ(p->ops->release(p), 0);
  EXPECT_EQ(m.LiveBytes(), 0u);
  EXPECT_EQ(m.LivePools(), 0u);
}

TEST(Memory, SmallPoolsHoldSmallChunks) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "every block is a chunk of its own under the address sanitizer";
#endif
  Memory m;
  tov_pool* p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "random");
  ASSERT_NE(p->ops->allocate(p, 4100, TOV_ALLOC_POOL_ZERO), nullptr);
  EXPECT_EQ(static_cast<Pool*>(p)->capacity, 8192u);  // not a whole 64 KiB chunk
  // A growing pool doubles its chunks up to 64 KiB, and every block stays
  // zero-filled and usable.
  for (int i = 0; i < 100; ++i) {
    auto* b = static_cast<unsigned char*>(p->ops->allocate(p, 4000, TOV_ALLOC_POOL_ZERO));
    ASSERT_NE(b, nullptr);
    // The OR is zero only if both the first and the last byte are.
    ASSERT_EQ(b[0] | b[3999], 0);
    std::memset(b, 0xCD, 4000);
  }
  EXPECT_EQ(static_cast<Pool*>(p)->capacity, 65536u);
  EXPECT_EQ(p->ops->release(p), 0);
}

TEST(Memory, FailsExactlyTheNthRequest) {
  Memory m;
  // Requests are numbered across allocators: the general block is 1, creating the pool 2, c 3 and
  // d 4. Only c fails, so the pool must stay usable after a failure.
  m.FailAt(3);
  tov_allocator* g = m.General();
  void* a = g->ops->allocate(g, 8, 0);
  tov_pool* p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "x");
  void* c = p->ops->allocate(p, 8, TOV_ALLOC_POOL_ZERO);
  void* d = p->ops->allocate(p, 8, TOV_ALLOC_POOL_ZERO);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_TRUE(m.Failed());
  // The refused request counts as well.
  EXPECT_EQ(m.Requests(), 4u);
  g->ops->free(g, a, 0, 4);
  p->ops->release(p);
}

// The budget bounds the bytes held at once: a pool block or general block
// that would pass it fails like an exhausted host, and what is released
// can be had again.
TEST(Memory, RequestsPastTheBudgetFail) {
  constexpr std::size_t kMiB = 1024 * 1024;
  Memory m;
  m.SetBudget(kMiB);
  tov_pool* p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "network");
  ASSERT_NE(p, nullptr);
  void* half = p->ops->allocate(p, kMiB / 2, TOV_ALLOC_POOL_ZERO);
  ASSERT_NE(half, nullptr);
  // 512 KiB + 600 KiB > 1 MiB, in a pool block or a general block alike.
  EXPECT_EQ(p->ops->allocate(p, 600 * 1024, TOV_ALLOC_POOL_ZERO), nullptr);
  tov_allocator* g = m.General();
  EXPECT_EQ(g->ops->allocate(g, 600 * 1024, 0), nullptr);
  EXPECT_EQ(m.LiveBytes(), kMiB / 2);
  // Exactly up to the budget still fits; one byte more does not.
  void* rest = p->ops->allocate(p, kMiB / 2, TOV_ALLOC_POOL_ZERO);
  EXPECT_NE(rest, nullptr);
  EXPECT_EQ(p->ops->allocate(p, 1, TOV_ALLOC_POOL_ZERO), nullptr);
  // A size that cannot be rounded to a block fails without wrapping around.
  EXPECT_EQ(p->ops->allocate(p, SIZE_MAX - 3, TOV_ALLOC_POOL_ZERO), nullptr);
  EXPECT_EQ(p->ops->release(p), 0);
  void* again = g->ops->allocate(g, 600 * 1024, 0);
  EXPECT_NE(again, nullptr);
  g->ops->free(g, again, 0, 4);
  // No budget: no such limit.
  m.SetBudget(0);
  p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "network");
  EXPECT_NE(p->ops->allocate(p, 3 * kMiB, TOV_ALLOC_POOL_ZERO), nullptr);
  EXPECT_EQ(p->ops->release(p), 0);
}

// The large blocks of a released pool serve the pools after it (a step's
// next network): zero-filled again, only for requests they fit without
// holding much more, counted in the budget (freed when it needs their
// bytes), in a shared budget too, and freed at the end of the step.
TEST(Memory, LargeBlocksOfAReleasedPoolServeTheNextPools) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer sees every block freed";
#endif
  constexpr std::size_t kMiB = 1024 * 1024;
  std::atomic<int64_t> shared{0};
  Memory m;
  m.ShareBudget(&shared);
  auto pool = [&]() { return m.Factory()->ops->create(m.Factory(), nullptr, 0, "network"); };
  auto block = [](tov_pool* p, std::size_t size) {
    auto* b = static_cast<unsigned char*>(p->ops->allocate(p, size, TOV_ALLOC_POOL_ZERO));
    EXPECT_NE(b, nullptr);
    if (b == nullptr) return b;
    for (std::size_t i = 0; i < size; i += 4093) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[size - 1], 0);
    std::memset(b, 0xAB, size);
    return b;
  };
  tov_pool* a = pool();
  unsigned char* four = block(a, 4 * kMiB);
  unsigned char* small = block(a, 100 * 1024);  // below the spares' size: freed
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(a->ops->release(a), 0);
  EXPECT_EQ(m.LiveBytes(), 0u);
  EXPECT_EQ(m.SpareBlocks(), 1u);
  EXPECT_GE(m.SpareBytes(), 4 * kMiB);
  EXPECT_EQ(shared.load(), static_cast<int64_t>(m.SpareBytes()));

  tov_pool* b = pool();
  EXPECT_EQ(block(b, 3 * kMiB), four);  // 4 MiB holds 3 MiB within half as much again
  EXPECT_EQ(m.SpareBlocks(), 0u);
  EXPECT_GE(m.LiveBytes(), 4 * kMiB);  // what the block holds
  unsigned char* two = block(b, 2 * kMiB);
  EXPECT_EQ(b->ops->release(b), 0);
  EXPECT_EQ(m.SpareBlocks(), 2u);
  tov_pool* c = pool();
  unsigned char* one = block(c, kMiB);  // 2 MiB would hold twice as much
  EXPECT_NE(one, two);
  EXPECT_NE(one, four);
  EXPECT_EQ(block(c, 3 * kMiB / 2), two);
  EXPECT_EQ(m.SpareBlocks(), 1u);
  EXPECT_EQ(shared.load(), static_cast<int64_t>(m.LiveBytes() + m.SpareBytes()));

  // The budget counts the spares and frees them when a request needs it.
  m.SetBudget(m.LiveBytes() + m.SpareBytes() + kMiB);
  tov_allocator* g = m.General();
  void* more = g->ops->allocate(g, 2 * kMiB, 0);
  EXPECT_NE(more, nullptr);
  EXPECT_EQ(m.SpareBlocks(), 0u);
  g->ops->free(g, more, 0, 4);
  m.SetBudget(0);
  EXPECT_EQ(c->ops->release(c), 0);
  EXPECT_EQ(m.SpareBlocks(), 2u);
  m.EndStep([](const std::string& what) { ADD_FAILURE() << "left: " << what; });
  EXPECT_EQ(m.SpareBlocks(), 0u);
  EXPECT_EQ(m.SpareBytes(), 0u);
  EXPECT_EQ(shared.load(), 0);
  m.ShareBudget(nullptr);
}

// Processes that share a budget (a step's workers) count what each holds
// in one shared total: a request that fits one process's own count but not
// the total fails, and what another gives back can be had again.
TEST(Memory, ASharedBudgetCountsWhatEveryProcessHolds) {
  constexpr std::size_t kKiB = 1024;
  std::atomic<int64_t> shared{0};
  Memory a, b;
  a.SetBudget(1024 * kKiB);
  b.SetBudget(1024 * kKiB);
  a.ShareBudget(&shared);
  b.ShareBudget(&shared);
  tov_allocator* ga = a.General();
  tov_allocator* gb = b.General();
  void* x = ga->ops->allocate(ga, 600 * kKiB, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(shared.load(), static_cast<int64_t>(a.LiveBytes()));
  // b holds nothing itself, but 600 KiB + 600 KiB pass the shared budget.
  EXPECT_EQ(gb->ops->allocate(gb, 600 * kKiB, 0), nullptr);
  void* y = gb->ops->allocate(gb, 300 * kKiB, 0);
  ASSERT_NE(y, nullptr);
  ga->ops->free(ga, x, 0, 4);
  void* z = gb->ops->allocate(gb, 600 * kKiB, 0);
  EXPECT_NE(z, nullptr);
  gb->ops->free(gb, y, 0, 4);
  gb->ops->free(gb, z, 0, 4);
  EXPECT_EQ(shared.load(), 0);
  a.ShareBudget(nullptr);
  b.ShareBudget(nullptr);
}

TEST(Memory, SizesReadWithTheirUnits) {
  const struct {
    const char* Text;
    bool Ok;
    uint64_t Bytes;
  } cases[] = {
      {"0", true, 0},
      {"1000", true, 1000},
      {"4G", true, 4ull << 30},
      {"512m", true, 512ull << 20},
      {"64KB", true, 64ull << 10},
      {"1.5GB", true, 3ull << 29},
      {"2t", true, 2ull << 40},
      {"100b", true, 100},
      {"0.5K", true, 512},
      {"", false, 0},
      {"G", false, 0},
      {"-1", false, 0},
      {"4X", false, 0},
      {"4 G", false, 0},
      {"1e9", false, 0},
      {"4GG", false, 0},
      {"9000000T", false, 0},  // beyond 2^63 bytes
  };
  for (const auto& c : cases) {
    uint64_t bytes = 12345;
    EXPECT_EQ(ParseMemorySize(c.Text, bytes), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(bytes, c.Bytes) << c.Text;
    }
  }
}

// Without a size given, the budget is three quarters of the least bound of
// the process, and at most nine tenths of the memory available.
TEST(Memory, DefaultBudgetFromTheLimitsOfTheProcess) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const struct {
    const char* Name;
    MemoryLimits Limits;
    uint64_t Budget;
  } cases[] = {
      {"physical only", {.Physical = 32 * kGiB}, 24 * kGiB},
      {"much available", {.Physical = 32 * kGiB, .Available = 30 * kGiB}, 24 * kGiB},
      {"little available", {.Physical = 32 * kGiB, .Available = 10 * kGiB}, 10 * kGiB / 10 * 9},
      {"control group",
       {.Physical = 32 * kGiB, .Available = 30 * kGiB, .Group = 8 * kGiB},
       6 * kGiB},
      {"ulimit -v", {.Physical = 32 * kGiB, .AddressSpace = 4 * kGiB, .Data = 16 * kGiB}, 3 * kGiB},
      {"ulimit -d",
       {.Physical = 32 * kGiB, .AddressSpace = 16 * kGiB, .Data = 2 * kGiB},
       kGiB / 2 * 3},
      {"at least 64 MiB", {.Physical = 32 * kGiB, .AddressSpace = 20 << 20}, 64 << 20},
      {"nothing known", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryBudgetFrom(c.Limits), c.Budget) << c.Name;
}

TEST(Memory, LimitsAreReadFromTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory does not fit an address-space limit";
#endif
  const MemoryLimits now = ReadMemoryLimits();
  EXPECT_GT(now.Physical, uint64_t{0});
  EXPECT_GT(now.Available, uint64_t{0});
  EXPECT_LE(now.Available, now.Physical);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const rlim_t lower = 8ull << 30;  // 8 GiB
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur <= lower)
    GTEST_SKIP() << "the address space is limited below 8 GiB already";
  struct rlimit limited = saved;
  limited.rlim_cur = lower;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  const MemoryLimits limits = ReadMemoryLimits();
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(limits.AddressSpace, lower);
  EXPECT_LE(DefaultMemoryBudget(), now.Physical / 4 * 3);
}

TEST(Memory, EndStepReleasesWhatWasLeftAndSaysWhat) {
  Memory m;
  tov_pool* p = m.Factory()->ops->create(m.Factory(), nullptr, 0, "network");
  p->ops->allocate(p, 100, TOV_ALLOC_POOL_ZERO);
  tov_allocator* e = &m.Env()->allocator;
  e->ops->allocate(e, 10, TOV_ALLOC_ENV);
  std::vector<std::string> reports;
  m.EndStep([&](const std::string& s) { reports.push_back(s); });
  // The pool gives one report that covers its 100-byte block, and the environment block gives the
  // other.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("\"network\""), std::string::npos);
  EXPECT_NE(reports[1].find("environment block of 10 bytes"), std::string::npos);
  EXPECT_EQ(m.LiveBytes(), 0u);
}

TEST(Runtime, ResolvesHostVariablesOutsideSingleQuotes) {
  RunOptions o;
  o.capture_log = true;
  Runtime rt(o);
  rt.SetVariable("sys_sl", "0.95");
  // Names match in any case. A period right after the name ends the reference and is swallowed,
  // whereas the "!" is kept.
  EXPECT_EQ(rt.Resolve("level &SYS_SL. and &sys_sl!", 1), "level 0.95 and 0.95!");
  EXPECT_EQ(rt.Resolve("'&sys_sl' \"&sys_sl\"", 1), "'&sys_sl' \"0.95\"");
  EXPECT_EQ(rt.Resolve("&nope", 4), "&nope");
  // An undefined name stays as written and logs one line with the line number passed in. The count
  // of 1 also shows that the earlier calls logged nothing.
  ASSERT_EQ(rt.log().Captured().size(), 1u);
  EXPECT_NE(rt.log().Captured()[0].find("line 4"), std::string::npos);
}

}  // namespace
}  // namespace tov::host
