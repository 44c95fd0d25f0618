// Tests of the parser with VELT's grammar: the option record, the flag
// bitset and the variables each statement gives, value checks, errors and
// their recovery, and tracing.
#include <gtest/gtest.h>

#include "fake_sink.h"

namespace {

using tov::testing::FakeInput;
using tov::testing::FakeSpec;
using tov::testing::Parse;
using tov::testing::VeltRecord;

// Short forms that keep the variable tables below readable.
constexpr int N = TOV_NUMERIC, C = TOV_CHARACTER;

// Registers the data sets that the tests refer to. A variable's number is its position in its
// list, counted from 1: lead is 3 in WORK.NODES. The expected numbers further down depend on this
// order, so new variables belong at the end of a list. MEAN and mean differ in case on purpose,
// because names are looked up without regard to case.
void AddStandardData(tov::testing::FakeSink& s) {
  s.AddDataSet("WORK.NODES", {{"net", C}, {"sku", C}, {"lead", N}, {"MEAN", N}});
  s.AddDataSet("WORK.ARCS", {{"net", C}, {"head", C}, {"tail", C}, {"qty", N}});
  s.AddDataSet("WORK.DEMAND", {{"net", C}, {"sku", C}, {"mean", N}, {"var", N}, {"My Period", N}});
  s.AddDataSet("MYLIB.INV", {{"net", C}, {"sku", C}, {"amt", N}});
  s.AddDataSet("data/n.csv", {{"x", N}});
}

// Parses a whole step with VELT's record against the standard data sets. Note the order of the
// arguments: trace comes before first_line here, but ParseStep takes the first line before the
// trace value.
std::unique_ptr<Parse> ParseText(const std::string& text, int trace = 0, int first_line = 1) {
  auto p = std::make_unique<Parse>();
  AddStandardData(p->sink);
  p->errors = tov::host::ParseStep(VeltRecord(), text, first_line, trace, &p->holder, p->sink);
  return p;
}

// The text is 56 characters long, so an option added by Proc starts in column 57; the expected
// columns below rely on that.
const char* kData = "PROC VELT NODEDATA=nodes ARCDATA=arcs DEMANDDATA=demand ";

std::unique_ptr<Parse> Proc(const std::string& options, const std::string& rest = "") {
  return ParseText(std::string(kData) + options + ";" + rest + " RUN;");
}

TEST(VeltParse, MinimalStatement) {
  auto p = Proc("");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  ASSERT_NE(p->holder.statement, nullptr);
  EXPECT_EQ(p->holder.error_count, 0);
  const tov_stmt* st = p->holder.statement;
  // The statement does not copy the options: it points at the same slots that Slot() reads.
  EXPECT_EQ(st->options, &p->Slot(0));
  // The three input data sets, opened in order, and the default OUT=.
  EXPECT_EQ(p->sink.opened, (std::vector<std::string>{"WORK.NODES", "WORK.ARCS", "WORK.DEMAND"}));
  // Slots 10 to 13 are the inputs NODEDATA=, ARCDATA=, DEMANDDATA= and INVENTORYDATA=, and slot 14
  // is OUT=, the only one filled without being written in the step.
  EXPECT_EQ(p->Slot(10).given, 1);
  EXPECT_EQ(static_cast<FakeInput*>(p->Slot(10).value.dataset)->display, "WORK.NODES");
  EXPECT_EQ(static_cast<FakeInput*>(p->Slot(11).value.dataset)->display, "WORK.ARCS");
  EXPECT_EQ(static_cast<FakeInput*>(p->Slot(12).value.dataset)->display, "WORK.DEMAND");
  EXPECT_EQ(p->Slot(13).given, 0);
  EXPECT_EQ(p->sink.default_outputs, 1);
  ASSERT_EQ(p->Slot(14).given, 1);
  EXPECT_EQ(static_cast<FakeSpec*>(p->Slot(14).value.dataset)->name.member, "DATA1");
  // Nothing else is given and no flag is set, although the sink's memory
  // came back dirty.
  for (int s = 0; s < TOV_OPTION_SLOTS; ++s)
    if (s < 10 || s > 14) {
      EXPECT_EQ(p->Slot(s).given, 0) << "slot " << s;
    }
  // Flags have no given field, so a byte that was not cleared would look like options the user had
  // set.
  for (int b = 0; b < TOV_FLAG_BYTES; ++b) EXPECT_EQ(st->flags[b], 0) << "byte " << b;
}

// One option text with the slot it must fill and the number stored there. The value is a double
// because integers, fractions and keyword codes share the same slot field.
struct NumberCase {
  const char* option;
  int slot;
  double value;
};

TEST(VeltParse, NumericOptions) {
  // 3000000000 is above the largest signed 32-bit integer, 2147483647, so it would be damaged on
  // the way if it passed through an int. A date constant counts days from 1 January 1960 (the 2nd
  // gives 1) and a time constant counts seconds (00:01 gives 60).
  const NumberCase cases[] = {
      {"NETWORKCNT=5", 30, 5.0},
      {"NETWORKCNT=3000000000", 30, 3e9},
      {"REPLICATIONS=3000000000", 22, 3e9},
      {"REPLICATIONS=1", 22, 1.0},
      {"HORIZON=24", 23, 24.0},
      {"TIMEOUT=0", 27, 0.0},
      {"TIMEOUT=2.5", 27, 2.5},
      {"MAXMESSAGES=0", 29, 0.0},
      {"MINCV=0.05", 24, 0.05},
      {"MAXCV=1e1", 25, 10.0},
      {"STATIONARY$=.5", 39, 0.5},
      {"FORECASTINTERVAL=3", 37, 3.0},
      {"MINCV='02jan1960'd", 24, 1.0},  // a date constant is a number
      {"MAXCV='00:01't", 25, 60.0},
  };
  for (const NumberCase& c : cases) {
    auto p = Proc(c.option);
    ASSERT_EQ(p->errors, 0) << c.option << "\n" << p->AllErrors();
    EXPECT_EQ(p->Slot(c.slot).given, 1) << c.option;
    EXPECT_EQ(p->Slot(c.slot).value.number, c.value) << c.option;
  }
}

TEST(VeltParse, KeywordValues) {
  // The codes belong to this grammar and cannot be carried over to the other one:
  // DEMANDMODEL=CONTINUOUS is 8 here but -1 in GANTOR. OPTIMIZATION after OBJECTIVE= stores 9 in
  // slot 20, while the same word alone in the PROC statement sets a flag bit.
  const NumberCase cases[] = {
      {"OBJECTIVE=OPTISL", 20, 1},
      {"OBJECTIVE=EVALISL", 20, 2},
      {"OBJECTIVE=OPTPOLICY", 20, 3},
      {"OBJECTIVE=CREATEORDER", 20, 4},
      {"OBJECTIVE=PREDICTKPI", 20, 5},
      {"OBJECTIVE=POLICY_ORDER", 20, 6},
      {"OBJECTIVE=POLICY_ORDER_KPI", 20, 7},
      {"OBJECTIVE=ORDER_KPI", 20, 8},
      {"objective=optimization", 20, 9},
      {"DEMANDMODEL=CONTINUOUS", 21, 8},
      {"DEMANDMODEL=DISCRETE", 21, 9},
      {"LOOKUPTABLE=YES", 28, 1},
      {"LOOKUPTABLE=NO", 28, 0},
      {"SINGLEECHELON=YES", 36, 1},
      {"SINGLEECHELON=NO", 36, 0},
      {"POLICYPARM=INTEGER", 26, 0},
      {"POLICYPARM=DOUBLE", 26, 1},
      {"ALGORITHM$=CLOSEFORM", 38, 0},
      {"ALGORITHM$=LOCATION", 38, 1},
      {"ALGORITHM$=NETWORK", 38, 2},
      {"DEBUG$=YES", 1, 1},
      {"DEBUG$=NO", 1, 0},
      {"OPTISLSEARCH=LOCAL", 18, 0},
      {"optislsearch=wide", 18, 1},
  };
  for (const NumberCase& c : cases) {
    auto p = Proc(c.option);
    ASSERT_EQ(p->errors, 0) << c.option << "\n" << p->AllErrors();
    // Several codes are 0, so only given tells, for example, DEBUG$=NO from an absent DEBUG$=.
    EXPECT_EQ(p->Slot(c.slot).given, 1) << c.option;
    EXPECT_EQ(p->Slot(c.slot).value.number, c.value) << c.option;
  }
}

TEST(VeltParse, HiddenOptions) {
  // These options are written in the HIDDEN statement. HORIZON is a value here, although it names
  // an option in the PROC statement, and OPTISLBUFFER= takes both ends of its range, 0 and 1.
  const NumberCase cases[] = {
      {"DIST$=POISSON", 35, 0},
      {"DIST$=GAMMA", 35, 1},
      {"SPO$=YES", 2, 1},
      {"SPO$=NO", 2, 0},
      {"AMTLENGTH=PROTECTIONINTERVAL", 3, 0},
      {"AMTLENGTH=HORIZON", 3, 1},
      {"PBROVERRIDE=YES", 87, 1},
      {"PBROVERRIDE=NO", 87, 0},
      {"OPTISLBUFFER=0.25", 88, 0.25},
      {"OPTISLBUFFER=1", 88, 1},
      {"OPTISLBUFFER=0", 88, 0},
      {"RANDSEED=7", 89, 7},
  };
  for (const NumberCase& c : cases) {
    auto p = Proc("", std::string(" HIDDEN / ") + c.option + ";");
    ASSERT_EQ(p->errors, 0) << c.option << "\n" << p->AllErrors();
    EXPECT_EQ(p->Slot(c.slot).given, 1) << c.option;
    EXPECT_EQ(p->Slot(c.slot).value.number, c.value) << c.option;
  }
}

TEST(VeltParse, FlagsSetTheirBits) {
  // bit i is 0x80 >> (i % 8) of byte i / 8.
  auto p = Proc("LOSTSALES BACKLOGS OPTIMIZATION EVALUATION",
                " OUTPUT / READYRATE ORDERCOST PBR PIPELINE;");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  const uint8_t* f = p->holder.statement->flags;
  // Worked through: 31 is byte 3, remainder 7, so 0x80 >> 7 = 0x01; 90 is byte 11, remainder 2, so
  // 0x20; 116 is byte 14, remainder 4, so 0x08.
  EXPECT_EQ(f[3], 0x01);                // 31
  EXPECT_EQ(f[4], 0x80 | 0x40 | 0x20);  // 32, 33, 34
  EXPECT_EQ(f[11], 0x20 | 0x02);        // 90, 94
  EXPECT_EQ(f[14], 0x08 | 0x01);        // 116, 119
  // Counting over the whole bitset finds a stray bit in the bytes not looked at above: four flags
  // in the PROC statement and four in OUTPUT make 8.
  int set = 0;
  for (int i = 0; i < 8 * TOV_FLAG_BYTES; ++i) set += p->Bit(i);
  EXPECT_EQ(set, 8);
}

TEST(VeltParse, EveryOutputKeywordIsItsBit) {
  // The order of this list is the order of the bits: word i must set bit 90 + i, so PBR at index 4
  // is bit 94. ALL, at index 19, sets just its own bit 109; the parser does not spread it over the
  // others.
  const char* words[] = {
      "READYRATE",     "FILLRATE",      "BACKORDERRATIO", "ECHELON",        "PBR",
      "DEMANDMEAN",    "DEMANDVAR",     "BACKLOGMEAN",    "BACKLOGVAR",     "ORDERMEAN",
      "ORDERVAR",      "SHORTFALLMEAN", "SHORTFALLVAR",   "ONHANDMEAN",     "ONHANDVAR",
      "SAFETYSTOCK",   "RR_PERIOD",     "FR_PERIOD",      "BR_PERIOD",      "ALL",
      "LOSTSALESMEAN", "LOSTSALESVAR",  "WT_PROB",        "LOSTSALESRATIO", "LR_PERIOD",
      "AVERAGECOST",   "PIPELINE",      "PIPELINECOST",   "ONHANDCOST",     "ORDERCOST"};
  for (int i = 0; i < 30; ++i) {
    auto p = Proc("", std::string(" OUTPUT / ") + words[i] + ";");
    ASSERT_EQ(p->errors, 0) << words[i] << "\n" << p->AllErrors();
    // The other 29 bits are checked as well, so a keyword that sets its neighbour's bit fails too.
    for (int b = 90; b < 120; ++b) EXPECT_EQ(p->Bit(b), b == 90 + i) << words[i] << " bit " << b;
  }
}

// One statement with a single variable option, the slot it fills and the variable it must find.
struct VarCase {
  const char* statement;
  int slot;
  int number;  // variable number in its data set
};

TEST(VeltParse, VariableOptionsResolveInTheirStatementsDataSet) {
  // The four input data sets are all given, so that NODE, ARC, DEMAND and INVENTORY have one to
  // search.
  const char* inv =
      "PROC VELT NODEDATA=nodes ARCDATA=arcs DEMANDDATA=demand INVENTORYDATA=mylib.inv;";
  // Different spellings of an option share a slot: SKULOC=, ITEMID= and NODEID= all fill slot 41.
  // The same variable name gives a different number in each data set: MEAN is 4 for NODE but 3 for
  // DEMAND, which shows that the statement picks the data set.
  const VarCase cases[] = {
      {"NODE / NETID=net;", 40, 1},
      {"NODE / NETWORKID=net;", 40, 1},
      {"NODE / SKULOC=sku;", 41, 2},
      {"NODE / ITEMID=sku;", 41, 2},
      {"NODE / NODEID=sku;", 41, 2},
      {"NODE / LT=lead;", 42, 3},
      {"NODE / LEADTIME=lead;", 42, 3},
      {"NODE / SL=lead;", 43, 3},
      {"NODE / SLTYPE=sku;", 44, 2},
      {"NODE / HC=lead;", 45, 3},
      {"NODE / FC=lead;", 46, 3},
      {"NODE / BATCHSIZE=lead;", 47, 3},
      {"NODE / POLICY=sku;", 48, 2},
      {"NODE / MINSIZE=lead;", 49, 3},
      {"NODE / MAXSIZE=lead;", 50, 3},
      {"NODE / PBR=lead;", 51, 3},
      {"NODE / LTMIN=lead;", 52, 3},
      {"NODE / LTMAX=lead;", 53, 3},
      {"NODE / NRP=lead;", 54, 3},
      {"NODE / DESC=sku;", 55, 2},
      {"NODE / WAITINGTIME=lead;", 56, 3},
      {"NODE / DIT=lead;", 57, 3},
      {"NODE / NEXTREPLENISH=MEAN;", 54, 4},
      {"ARC / NETID=net;", 60, 1},
      {"ARC / HEAD=head;", 61, 2},
      {"ARC / PREDECESSOR=head;", 61, 2},
      {"ARC / TAIL=tail;", 62, 3},
      {"ARC / SUCCESSOR=tail;", 62, 3},
      {"ARC / QTY=qty;", 63, 4},
      {"ARC / QUANTITY=qty;", 63, 4},
      {"ARC / PSCOST=qty;", 64, 4},
      {"ARC / PIPELINECOST=qty;", 64, 4},
      {"DEMAND / NETWORKID=net;", 70, 1},
      {"DEMAND / NODEID=sku;", 71, 2},
      {"DEMAND / MEAN=MEAN;", 72, 3},
      {"DEMAND / AVERAGE=mean;", 72, 3},
      {"DEMAND / VARIANCE=var;", 73, 4},
      {"DEMAND / VAR=VAR;", 73, 4},
      {"DEMAND / PERIOD='My Period'n;", 74, 5},
      {"DEMAND / TIME=mean;", 74, 3},
      {"DEMAND / PERIODDESC=var;", 75, 4},
      {"INVENTORY / NETID=net;", 80, 1},
      {"INVENTORY / ITEMID=sku;", 81, 2},
      {"INVENTORY / PERIOD=amt;", 82, 3},
      {"INVENTORY / TIME=amt;", 82, 3},
      {"INVENTORY / AMOUNT=amt;", 83, 3},
      {"INVENTORY / AMT=amt;", 83, 3},
      {"INVENTORY / OUTL=amt;", 84, 3},
      {"INVENTORY / ORDERUPTOLEVEL=amt;", 84, 3},
      {"INVENTORY / ROL=amt;", 85, 3},
      {"INVENTORY / REORDERLEVEL=amt;", 85, 3},
      {"INVENTORY / ORDERFLAG=amt;", 86, 3},
  };
  for (const VarCase& c : cases) {
    auto p = ParseText(std::string(inv) + c.statement + " RUN;");
    ASSERT_EQ(p->errors, 0) << c.statement << "\n" << p->AllErrors();
    const tov_option_slot& s = p->Slot(c.slot);
    EXPECT_EQ(s.given, 1) << c.statement;
    // An ASSERT, because the lines below read through the pointer.
    ASSERT_NE(s.variable, nullptr) << c.statement;
    EXPECT_EQ(static_cast<const tov_option_var*>(s.variable)->number, c.number) << c.statement;
    // Code that knows only the slot's untyped pointer can read the number as the first 32-bit
    // word, so number has to stay the first field of tov_option_var.
    EXPECT_EQ(*static_cast<const int32_t*>(s.variable), c.number) << c.statement;  // first word
  }
}

TEST(VeltParse, SeveralOptionsInOneStatement) {
  // The names are crossed on purpose: HEAD=tail must give slot 61 variable 3. A parser that went
  // by the variable's name instead of the option would swap the two.
  auto p = Proc("", " ARC / HEAD=tail TAIL=head QTY=qty;");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  EXPECT_EQ(static_cast<const tov_option_var*>(p->Slot(61).variable)->number, 3);
  EXPECT_EQ(static_cast<const tov_option_var*>(p->Slot(62).variable)->number, 2);
  EXPECT_EQ(static_cast<const tov_option_var*>(p->Slot(63).variable)->number, 4);
  EXPECT_STREQ(static_cast<const tov_option_var*>(p->Slot(61).variable)->name, "tail");
}

TEST(VeltParse, UnknownVariableNamesItAndTheDataSet) {
  // Column 11 is the variable name, after the 10 characters of "NODE / LT="; the error points at
  // the name and not at the option.
  auto p = Proc("", "\nNODE / LT=nosuch;");
  EXPECT_EQ(p->errors, 1);
  EXPECT_EQ(p->holder.statement, nullptr);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  EXPECT_EQ(p->sink.errors[0],
            "line 2, column 11: variable nosuch (LT=) is not in data set WORK.NODES (NODEDATA=)");
}

TEST(VeltParse, VariableOfTheWrongTypeIsAnError) {
  auto p = Proc("", " NODE / LT=sku;");
  EXPECT_EQ(p->errors, 1);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  EXPECT_NE(
      p->sink.errors[0].find(
          "variable sku of data set WORK.NODES is character, but LT= needs a numeric variable"),
      std::string::npos)
      << p->sink.errors[0];
  // The opposite case: lead is numeric, and NETID= needs a character variable.
  auto q = Proc("", " NODE / NETID=lead;");
  EXPECT_EQ(q->errors, 1);
}

TEST(VeltParse, StatementWithoutItsDataSetIsAnError) {
  // The standard PROC statement has no INVENTORYDATA=, so neither variable can be looked up, yet
  // two options must not give two errors.
  auto p = Proc("", " INVENTORY / AMT=amt OUTL=amt;");
  EXPECT_EQ(p->errors, 1);  // reported once for the statement
  ASSERT_EQ(p->sink.errors.size(), 1u);
  EXPECT_NE(p->sink.errors[0].find("INVENTORYDATA="), std::string::npos) << p->sink.errors[0];
}

TEST(VeltParse, DataSetForms) {
  // Four ways to name a data set: one level, which gets the library WORK; two levels; a quoted
  // path, kept as written; and a name with a point at the end, which the tokenizer delivers as a
  // format.
  auto p = Proc("OUT=out MESSAGE=mylib.msgs OUT1='dir/o1.csv' OUT2=keep.");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  auto spec = [&](int s) { return static_cast<FakeSpec*>(p->Slot(s).value.dataset)->name; };
  EXPECT_EQ(spec(14).libref, "WORK");
  EXPECT_EQ(spec(14).member, "out");  // a keyword serves as a name
  EXPECT_EQ(spec(15).libref, "MYLIB");
  EXPECT_EQ(spec(15).member, "msgs");
  EXPECT_TRUE(spec(16).quoted);
  EXPECT_EQ(spec(16).path, "dir/o1.csv");
  EXPECT_EQ(spec(17).member, "keep");
  EXPECT_EQ(p->sink.default_outputs, 0);  // OUT= given: no default
  auto q = ParseText("PROC VELT NODEDATA='data/n.csv' INVENTORYDATA=MyLib.Inv; RUN;");
  ASSERT_EQ(q->errors, 0) << q->AllErrors();
  // The inputs are listed under the names they were opened with: the two-level name in upper case,
  // the path unchanged.
  EXPECT_EQ(q->sink.opened, (std::vector<std::string>{"data/n.csv", "MYLIB.INV"}));
}

TEST(VeltParse, DataSetOptionsAreIgnoredWithAWarning) {
  // The parentheses are skipped up to the matching one, nested pairs included, and what they hold
  // is not checked. The column of the first warning is that of the opening parenthesis: 57 plus
  // the 7 characters of OUT=res.
  auto p = Proc("OUT=res(keep=a b rename=(a=b) where=(x = 1)) NODEDATA=nodes()");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  ASSERT_EQ(p->sink.warnings.size(), 3u);  // NODEDATA= twice, and two data set options
  EXPECT_EQ(p->sink.warnings[0], "line 1, column 64: data set options after WORK.RES are ignored");
  EXPECT_EQ(static_cast<FakeSpec*>(p->Slot(14).value.dataset)->name.member, "res");
}

TEST(VeltParse, DataSetThatCannotBeOpenedIsAnError) {
  // NODE / LT=lead cannot be resolved once NODEDATA= has failed, but the cause is already
  // reported, so the statement must stay silent. An output whose library is unknown is an error
  // during the parse as well.
  auto p = ParseText("PROC VELT NODEDATA=missing OUT=bad.x;\nNODE / LT=lead; RUN;");
  EXPECT_EQ(p->errors, 2);
  ASSERT_EQ(p->sink.errors.size(), 2u);  // no follow-up error for the NODE statement
  EXPECT_EQ(p->sink.errors[0],
            "line 1, column 20: NODEDATA= WORK.MISSING: data set WORK.MISSING does not exist");
  EXPECT_EQ(p->sink.errors[1], "line 1, column 32: OUT= BAD.X: library BAD is not assigned");
  EXPECT_EQ(p->holder.statement, nullptr);
}

TEST(VeltParse, ValueChecks) {
  struct Bad {
    const char* option;
    const char* message;
  } bad[] = {
      {"HORIZON=0", "HORIZON=0 is not valid: the value must be an integer of at least 1"},
      {"NETWORKCNT=-3", "NETWORKCNT=-3 is not valid: the value must be an integer of at least 1"},
      {"REPLICATIONS=0", "REPLICATIONS=0 is not valid: the value must be an integer of at least 1"},
      {"FORECASTINTERVAL=0", "FORECASTINTERVAL=0 is not valid"},
      {"MINCV=-0.5", "MINCV=-0.5 is not valid: the value must be a number of at least 0"},
      {"MAXMESSAGES=-1", "MAXMESSAGES=-1 is not valid: the value must be a number of at least 0"},
      {"TIMEOUT=-1", "TIMEOUT=-1 is not valid"},
      {"STATIONARY$=-1", "STATIONARY$=-1 is not valid"},
  };
  for (const Bad& b : bad) {
    auto p = Proc(b.option);
    EXPECT_EQ(p->errors, 1) << b.option;
    EXPECT_EQ(p->holder.statement, nullptr) << b.option;
    ASSERT_EQ(p->sink.errors.size(), 1u) << b.option;
    EXPECT_NE(p->sink.errors[0].find(b.message), std::string::npos) << p->sink.errors[0];
    // A value error points at the option's first character: HORIZON=0 is reported in column 57,
    // not in column 65 where the 0 stands.
    EXPECT_EQ(p->sink.errors[0].find("line 1, column 57: "), 0u) << p->sink.errors[0];
  }
  // OPTISLBUFFER= also has an upper bound, so its message names a range and not just a minimum.
  auto h = Proc("", " HIDDEN / OPTISLBUFFER=1.5;");
  ASSERT_EQ(h->sink.errors.size(), 1u);
  EXPECT_NE(h->sink.errors[0].find(
                "OPTISLBUFFER=1.5 is not valid: the value must be a number from 0 to 1"),
            std::string::npos)
      << h->sink.errors[0];
  auto r = Proc("", " HIDDEN / RANDSEED=-2;");
  EXPECT_EQ(r->errors, 1);
}

TEST(VeltParse, AnUnknownSearchIsASyntaxErrorNamingTheValues) {
  // The values of a keyword option are part of the grammar, so a wrong one fails as syntax and the
  // message can list those allowed.
  auto p = Proc("OPTISLSEARCH=GLOBAL");
  EXPECT_EQ(p->errors, 1);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  const std::string& e = p->sink.errors[0];
  EXPECT_NE(e.find("syntax error at \"GLOBAL\"; expected one of: "), std::string::npos) << e;
  EXPECT_NE(e.find("LOCAL"), std::string::npos) << e;
  EXPECT_NE(e.find("WIDE"), std::string::npos) << e;
}

TEST(VeltParse, IntegerOptionsRejectDecimals) {
  // 2.5 fails earlier than 0 does: it arrives as a number token where the grammar allows only an
  // integer or a minus sign, so the value check is not reached.
  auto p = Proc("HORIZON=2.5");
  EXPECT_EQ(p->errors, 1);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  EXPECT_NE(p->sink.errors[0].find("syntax error at \"2.5\"; expected one of: an integer, -"),
            std::string::npos)
      << p->sink.errors[0];
}

TEST(VeltParse, LastOfARepeatedOptionWins) {
  // A repeated option is a warning, so the statement is still built. The later value replaces the
  // earlier one: 7 in slot 23 and 2, for EVALISL, in slot 20, with one warning for each option.
  auto p = Proc("HORIZON=5 HORIZON=7 OBJECTIVE=OPTISL OBJECTIVE=EVALISL");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  EXPECT_EQ(p->Slot(23).value.number, 7);
  EXPECT_EQ(p->Slot(20).value.number, 2);
  ASSERT_EQ(p->sink.warnings.size(), 2u);
  EXPECT_NE(
      p->sink.warnings[0].find("option HORIZON= is given more than once; the last one is used"),
      std::string::npos)
      << p->sink.warnings[0];
}

TEST(VeltParse, ByStatementForms) {
  // Neither a, b nor 'Odd Name'n is in the standard data sets, and still there is no error: names
  // in BY are checked for their form and not looked up.
  const char* ok[] = {
      "BY net;",
      "BY NOTSORTED net sku;",
      "BY net NOTSORTED sku;",
      "BY DESCENDING net sku;",
      "BY a-b a--b a-NUMERIC-b a-CHARACTER-b a-CHAR-b pre: _NUMERIC_ _CHARACTER_ _CHAR_ _ALL_;",
      "BY DESCENDING a-b DESCENDING pre: DESCENDING _ALL_;",
      "BY 'Odd Name'n mean;",
  };
  for (const char* s : ok) {
    auto p = Proc("", std::string(" ") + s);
    EXPECT_EQ(p->errors, 0) << s << "\n" << p->AllErrors();
    EXPECT_NE(p->holder.statement, nullptr) << s;
  }
  // NOTSORTED and DESCENDING need a variable after them, and a range needs both its ends;
  // a-NUMERIC b lacks the second dash.
  const char* bad[] = {"BY;",    "BY NOTSORTED;",  "BY a NOTSORTED;", "BY DESCENDING;",
                       "BY a-;", "BY a-NUMERIC b;"};
  for (const char* s : bad) {
    auto p = Proc("", std::string(" ") + s);
    EXPECT_EQ(p->errors, 1) << s;
    EXPECT_EQ(p->holder.statement, nullptr) << s;
  }
}

TEST(VeltParse, SyntaxErrorNamesPositionTokenAndExpected) {
  // Two blanks, HORIZON=5 and one more blank put FOO in column 13. The =1 behind it must not cause
  // a second error.
  auto p = ParseText("PROC VELT NODEDATA=nodes\n  HORIZON=5 FOO=1;\nRUN;");
  EXPECT_EQ(p->errors, 1);
  EXPECT_EQ(p->holder.error_count, 1);
  EXPECT_EQ(p->holder.statement, nullptr);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  const std::string& e = p->sink.errors[0];
  EXPECT_EQ(e.find("line 2, column 13: syntax error at \"FOO\"; expected one of: ;, "), 0u) << e;
  for (const char* want :
       {"NODEDATA=", "ARCDATA=", "OUT=", "LOSTSALES", "STATIONARY$=", "OBJECTIVE="})
    EXPECT_NE(e.find(std::string(", ") + want), std::string::npos) << want << " in " << e;
}

TEST(VeltParse, SlashWithoutOptionIsASyntaxError) {
  auto p = Proc("", " NODE / ;");
  EXPECT_EQ(p->errors, 1);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  const std::string& e = p->sink.errors[0];
  EXPECT_NE(e.find("syntax error at \";\"; expected one of: "), std::string::npos) << e;
  EXPECT_NE(e.find("NETWORKID="), std::string::npos) << e;
  EXPECT_NE(e.find("(for example: "), std::string::npos) << e;
  // After NODE only a slash can follow, and with a single choice the message says "expected"
  // without "one of".
  auto q = Proc("", " NODE LT=x;");
  ASSERT_EQ(q->sink.errors.size(), 1u);
  EXPECT_NE(q->sink.errors[0].find("syntax error at \"LT\"; expected /"), std::string::npos)
      << q->sink.errors[0];
}

TEST(VeltParse, RecoveryReportsLaterErrorsToo) {
  auto p = ParseText(
      "PROC VELT NODEDATA=nodes HORIZON=;\nNODE / LT=lead;\nARC / FOO=x;\nOUTPUT / READYRATE "
      "BAR;\nRUN;",
      0, 20);
  EXPECT_EQ(p->errors, 3) << p->AllErrors();
  ASSERT_EQ(p->sink.errors.size(), 3u);
  EXPECT_EQ(p->sink.errors[0].find("line 20, column 34: syntax error at \";\""), 0u)
      << p->sink.errors[0];
  EXPECT_EQ(p->sink.errors[1].find("line 22, column 7: syntax error at \"FOO\""), 0u)
      << p->sink.errors[1];
  EXPECT_EQ(p->sink.errors[2].find("line 23, column 20: syntax error at \"BAR\""), 0u)
      << p->sink.errors[2];
  EXPECT_EQ(p->holder.statement, nullptr);
}

TEST(VeltParse, ErrorLimitStopsTheParse) {
  std::string text = "PROC VELT;";
  // The 80 faulty statements are more than the limit of 63, so the count stops there, and one note
  // tells the user why the rest was not looked at.
  for (int i = 0; i < 80; ++i) text += " NODE / ;";
  auto p = ParseText(text);
  EXPECT_EQ(p->errors, 63);
  ASSERT_EQ(p->sink.notes.size(), 1u);
  EXPECT_NE(p->sink.notes[0].find("63 syntax errors"), std::string::npos);
}

TEST(VeltParse, EndOfStepInTheMiddleOfAStatement) {
  // The end marker has no text to quote, so the message describes it in words. The list shows the
  // four token classes that can name a data set.
  auto p = ParseText("PROC VELT NODEDATA=");
  EXPECT_EQ(p->errors, 1);
  ASSERT_EQ(p->sink.errors.size(), 1u);
  EXPECT_NE(p->sink.errors[0].find(
                "syntax error at the end of the step; expected one of: a name, a quoted string, "
                "a two-level name, a name ending in '.'"),
            std::string::npos)
      << p->sink.errors[0];
}

TEST(VeltParse, StepFrame) {
  auto p = ParseText("proc velt nodedata=nodes; run; NODE / LT=nosuch;");
  EXPECT_EQ(p->errors, 0) << p->AllErrors();  // after RUN; is the next step
  auto q = ParseText("PROC VELT;");           // no RUN: the end of the text
  EXPECT_EQ(q->errors, 0) << q->AllErrors();
  auto r = ParseText("PROC VELT; ; ;  QUIT;");  // empty statements
  EXPECT_EQ(r->errors, 0) << r->AllErrors();
  // An empty text and a step for another procedure must fail, but the number of errors is left
  // open; hence GE and not EQ.
  auto s = ParseText("");
  EXPECT_GE(s->errors, 1);
  EXPECT_EQ(s->holder.statement, nullptr);
  auto t = ParseText("PROC GANTOR DATA=x;");
  EXPECT_GE(t->errors, 1);
}

TEST(VeltParse, CommentsWhereStatementsStart) {
  // If the second line were read as a statement, nosuch would be reported as an unknown variable.
  // The lookup of lead shows that the real NODE statement after it is still parsed.
  auto p = ParseText(
      "PROC VELT /* inline */ NODEDATA=nodes;\n* NODE / LT=nosuch;\nNODE /* x */ / LT=lead; RUN;");
  ASSERT_EQ(p->errors, 0) << p->AllErrors();
  EXPECT_EQ(static_cast<const tov_option_var*>(p->Slot(42).variable)->number, 3);
}

TEST(VeltParse, SyntaxTraceShowsTokensShiftsAndReductions) {
  auto p = ParseText("PROC VELT LOSTSALES; RUN;", tov::host::kTraceSyntax);
  ASSERT_EQ(p->errors, 0);
  // The order and number of trace lines may change with the grammar, so the test only notes that
  // each kind turns up. None may start with SEM:, because the two kinds of trace are switched on
  // separately.
  bool token = false, shift = false, reduce = false, accept = false, sem = false;
  for (const auto& t : p->sink.traces) {
    token |= t.rfind("SYN: token LOSTSALES", 0) == 0;
    shift |= t.rfind("SYN: shift LOSTSALES", 0) == 0;
    reduce |= t.rfind("SYN: reduce by production", 0) == 0;
    accept |= t == "SYN: accept";
    sem |= t.rfind("SEM:", 0) == 0;
  }
  EXPECT_TRUE(token && shift && reduce && accept);
  EXPECT_FALSE(sem);
}

TEST(VeltParse, SemanticTraceShowsActionsAndValues) {
  // HORIZON=6 shows the path of a value: operation 6 stores it in slot 23, then operation 20
  // checks it. LOSTSALES shows a flag, bit 34, and the missing OUT= shows that the default output
  // is traced as well.
  auto p = ParseText("PROC VELT HORIZON=6 LOSTSALES; RUN;", tov::host::kTraceSemantics);
  ASSERT_EQ(p->errors, 0);
  std::string all;
  for (const auto& t : p->sink.traces) {
    EXPECT_EQ(t.rfind("SEM: ", 0), 0u) << t;
    all += t + "\n";
  }
  EXPECT_NE(all.find("operation 6 (number) parameters 23 1"), std::string::npos) << all;
  EXPECT_NE(all.find("SEM: slot 23 = 6"), std::string::npos) << all;
  EXPECT_NE(all.find("operation 20 (value check) parameters 1"), std::string::npos) << all;
  EXPECT_NE(all.find("SEM: flag bit 34 set"), std::string::npos) << all;
  EXPECT_NE(all.find("SEM: slot 14 = default output data set"), std::string::npos) << all;
  // With trace value 0 the sink must not get a single trace line.
  auto q = ParseText("PROC VELT; RUN;", 0);
  EXPECT_TRUE(q->sink.traces.empty());
}

TEST(VeltParse, FailedAllocationIsAnErrorNotACrash) {
  // The failure is moved one allocation further in each round, so that different stages of the
  // parse meet it. The last round, n = 3, has no expected result; it only has to return.
  for (int n = 0; n < 4; ++n) {
    auto p = std::make_unique<Parse>();
    AddStandardData(p->sink);
    // This must be set between filling the sink and parsing, which is why the test does not use
    // ParseText.
    p->sink.fail_allocation_after = n;
    int e = tov::host::ParseStep(VeltRecord(), std::string(kData) + "; NODE / LT=lead; RUN;", 1, 0,
                                 &p->holder, p->sink);
    if (n < 2) {
      EXPECT_EQ(e, 1) << n;
      EXPECT_EQ(p->holder.statement, nullptr);
    } else if (n == 2) {
      EXPECT_GE(e, 1) << n;  // the variable record
      EXPECT_EQ(p->holder.statement, nullptr);
    }
  }
}

TEST(VeltParse, DamagedGrammarRecordIsAnError) {
  alignas(8) unsigned char rec[TOV_GRAMMAR_RECORD_SIZE];
  // The damage is done to a copy, since the other tests parse with the same record. The copy is
  // aligned to 8 bytes because a plain byte array promises no alignment.
  std::memcpy(rec, VeltRecord(), sizeof rec);
  rec[0] = 9;
  tov::testing::FakeSink sink;
  tov_parse_holder holder{};
  // The failure is reported like a parse error, with a count of 1 and no statement, so a caller
  // needs no separate check. A null record gives the same count.
  EXPECT_EQ(tov::host::ParseStep(rec, "PROC VELT; RUN;", 1, 0, &holder, sink), 1);
  EXPECT_EQ(holder.error_count, 1);
  EXPECT_EQ(holder.statement, nullptr);
  EXPECT_EQ(tov::host::ParseStep(nullptr, "PROC VELT; RUN;", 1, 0, &holder, sink), 1);
}

}  // namespace
