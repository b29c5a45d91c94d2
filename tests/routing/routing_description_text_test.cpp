// The routing descriptions of "[routing_model]" as the channel routing reads them from the
// control file: how lines are joined, which codes and values are refused, and what the
// section's totals and tables hold afterwards.
#include "routing/routing_description_text.h"

#include <functional>
#include <string>

#include "channel_routing_fixture.h"

namespace hydmo::test {
namespace {

const std::string kOl10 = "OL 10 " + ChannelRoutingTest::Channel(4) + "\n";
const std::string kTg20 = "TG 20 (AE = 7, AErel = 1)\n";

struct ParseCase {
  const char* name;
  std::function<void(ChannelRoutingTest::Section&)> edit;
  int code;             // the constructor's result
  std::string message;  // in the console
  std::function<void(ChannelRoutingModel&)> check;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class DescriptionTextTest : public ChannelRoutingTest,
                            public ::testing::WithParamInterface<ParseCase> {};

TEST_P(DescriptionTextTest, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  Section s;
  s.descriptions = kTg20 + kOl10;
  c.edit(s);
  EXPECT_EQ(Build(s), c.code);
  if (!c.message.empty()) {
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
  if (c.check) {
    ASSERT_TRUE(model_);
    c.check(*model_);
  }
}

const ParseCase kCases[] = {
    {"LinesJoinedUntilALineWithoutKeyword",
     [](ChannelRoutingTest::Section& s) {
       // The TG's values on a line of their own, then a second description; the block ends
       // at the first line without keyword, so the OL line after it is never read.
       s.descriptions = "TG 20\n AE = 7, AErel = 1 OL 10\n" + ChannelRoutingTest::Channel(4) +
                        " SP\n" + "TG 30 (AE = 10, AErel = 1)\nOL 20 " +
                        ChannelRoutingTest::Channel(7) + "\n";
       s.after = "end of routing descriptions\nOL 40 " + ChannelRoutingTest::Channel(2) + "\n";
     },
     exit_codes::kControlFileKey, "no reservoir code after \"SP\" for element 2", nullptr},
    {"DescriptionsOnConsecutiveLines",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + kOl10 + "TG 30 (AE = 10, AErel = 1)\nOL 20 " +
                        ChannelRoutingTest::Channel(7) + "\n";
       s.after = "end of routing descriptions\nOL 40 " + ChannelRoutingTest::Channel(2) + "\n";
     },
     0, "",
     [](ChannelRoutingModel& m) {
       ASSERT_EQ(m.DescriptionCount(), 2);
       EXPECT_EQ(m.Description(1).SubbasinCode(), 20);
       EXPECT_EQ(m.Description(1).ChannelCount(), 1);
       EXPECT_EQ(m.Description(1).Channel(1).code, 10);
       EXPECT_EQ(m.Description(1).Channel(1).given.catchmentArea, 4);
       EXPECT_EQ(m.Description(2).ChannelCount(), 1);
       EXPECT_EQ(m.Description(2).Channel(1).code, 20);
       EXPECT_EQ(m.Totals().tributaries, 2);
       // 10 drains into 20, 20 into 30; the description of each TG.
       const RoutingTargetTable& t = *m.GetRoutingTargets();
       EXPECT_EQ(t.downstream[1], 2);
       EXPECT_EQ(t.downstream[2], 3);
       EXPECT_EQ(t.downstream[4], 0);
       EXPECT_EQ(t.description[2], 1);
       EXPECT_EQ(t.description[3], 2);
       EXPECT_EQ(t.tributaries[1], 1);
       EXPECT_EQ(t.tributaries[2], 2);
       EXPECT_EQ(t.tributaries[3], 0);
     }},
    {"LakeSectionLineEndsTheBlock",
     [](ChannelRoutingTest::Section& s) { s.after = "[lake_model]\n0\n"; }, 0, "",
     [](ChannelRoutingModel& m) { EXPECT_EQ(m.DescriptionCount(), 1); }},
    {"FreeTextLineWithALIsJoined",
     [](ChannelRoutingTest::Section& s) { s.descriptions += "remark: ALL channels as measured\n"; },
     exit_codes::kControlFileKey, "no abstraction code after \"AL\" for element 2", nullptr},
    {"JoinedTributariesShareOneChannel",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + "SUMTRIB 10&40 " + ChannelRoutingTest::Channel(6) + "\n";
     },
     0, "",
     [](ChannelRoutingModel& m) {
       ASSERT_EQ(m.DescriptionCount(), 1);
       const SubbasinRouting& d = m.Description(1);
       ASSERT_EQ(d.ChannelCount(), 1);
       EXPECT_EQ(d.Channel(1).code, 10);
       EXPECT_EQ(d.Channel(1).joinedCodes, std::vector<int>{40});
       EXPECT_TRUE(d.Channel(1).joined);
       const RoutingTargetTable& t = *m.GetRoutingTargets();
       EXPECT_EQ(t.tributaries[1], 1);  // code 10
       EXPECT_EQ(t.tributaries[2], 4);  // code 40
       EXPECT_EQ(t.downstream[1], 2);
       EXPECT_EQ(t.downstream[4], 2);
       EXPECT_EQ(m.Totals().joined, 1);
       EXPECT_EQ(m.Totals().joinedCodes, 1);
     }},
    {"TributaryEqualToItsSubbasin",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + "OL 20 " + ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode,
     "subbasin 20: code of tributary 1 (20) is equal to subbasin code!\nIt is not allowed to rout "
     "the outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n",
     nullptr},
    {"TributaryOfNoSubbasin",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + "OL 99 " + ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode,
     "there cant be a tributary with code 99 for no subbasin (according to zones)\n", nullptr},
    {"JoinedCodeOfNoSubbasin",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + "SUMTRIB 10&99 " + ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode,
     "there cant be a tributary with code 99 for no subbasin (according to zones)", nullptr},
    {"TenJoinedCodes",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + "SUMTRIB 10&40&40&40&40&40&40&40&40&40&40 " +
                        ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode, "joins more than 9 codes with \"&\" (at most 9)", nullptr},
    {"SubbasinOfNoCode",
     [](ChannelRoutingTest::Section& s) { s.descriptions = "TG 99 (AE = 7, AErel = 1)\n" + kOl10; },
     exit_codes::kRoutingCode, "there is no subbasin with code 99", nullptr},
    {"InflowCodeAboveTheTotal",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions += "ZL 2 (Modus = constant 1.5) " + ChannelRoutingTest::Channel(5) + "\n";
     },
     exit_codes::kInflowCode,
     "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
     "least 2! in ",
     nullptr},
    {"ModeWordIsCaseSensitive",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions +=
           "ZL 1 (Modus = Extern inflow.txt 1 5) " + ChannelRoutingTest::Channel(5) + "\n";
     },
     exit_codes::kInflowCode, "the modus \"Extern\" is not supported for inflow 1", nullptr},
    {"ConstantInflow",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions += "ZL 1 (Modus = constant 1.5) " + ChannelRoutingTest::Channel(5) + "\n";
     },
     0, "",
     [](ChannelRoutingModel& m) {
       SubbasinRouting& d = m.Description(1);
       ASSERT_EQ(d.Elements().inflows, 1);
       EXPECT_EQ(d.Inflow(1).mode, InflowMode::kConstant);
       EXPECT_EQ(d.Inflow(1).startValues[0], 1.5);
       EXPECT_FALSE(d.Channel(2).tributary);
       EXPECT_EQ(d.Channel(2).flowIndex, 4 + 1);
     }},
    {"LineOfMoreThan2399Characters",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions =
           kTg20 + "OL 10 " + ChannelRoutingTest::Channel(4) + std::string(2400, ' ') + "\n";
     },
     exit_codes::kRoutingLineTooLong, "string is too long (max. 2400 chars):\n", nullptr},
    {"LineOf2399CharactersIsRead",
     [](ChannelRoutingTest::Section& s) {
       const std::string line = "OL 10 " + ChannelRoutingTest::Channel(4);
       s.descriptions = kTg20 + line + std::string(2398 - line.size(), ' ') + "\n";
     },
     0, "", [](ChannelRoutingModel& m) { EXPECT_EQ(m.DescriptionCount(), 1); }},
    {"JoinedTextOver24000Characters",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20;
       for (int k = 0; k < 12; ++k) s.descriptions += "OL" + std::string(2200, ' ') + "\n";
     },
     exit_codes::kRoutingLineTooLong, "is longer than 24000 characters once its lines are joined",
     nullptr},
    {"EndOfFileInTheBlock", [](ChannelRoutingTest::Section& s) { s.after = ""; },
     exit_codes::kRoutingDescriptionEnd,
     "error reading a routing description from control file! (eof reached).", nullptr},
    {"FewerThanFourValues", [](ChannelRoutingTest::Section& s) { s.values = "100 100 1\nname"; },
     exit_codes::kControlFileKey,
     "values for min/max specific discharge and/or discharge and time interval splitting   "
     "\nnot found in control file",
     nullptr},
    {"DownstreamCycle",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20 + kOl10 + "TG 10 (AE = 4, AErel = 1)\nOL 20 " +
                        ChannelRoutingTest::Channel(3) + "\n";
     },
     exit_codes::kRoutingCode,
     "the routing descriptions send the water of subbasins 20 -> 10 -> 20 around in a circle",
     nullptr},
    {"ColumnDescriptorOfNoSubbasin", [](ChannelRoutingTest::Section& s) { s.columns = "1\n99 2"; },
     exit_codes::kRoutingCode, "names code 99, which is no subbasin", nullptr},
    {"ColumnDescriptorWithoutColumn", [](ChannelRoutingTest::Section& s) { s.columns = "1\n20 x"; },
     exit_codes::kControlFileKey,
     "error reading a column number for column indexing in routing model", nullptr},
    {"EntryLineBeforeAnyTG",
     [](ChannelRoutingTest::Section& s) { s.descriptions = kOl10 + kTg20 + kOl10; },
     exit_codes::kControlFileKey, "follows no line with \"TG\"", nullptr},
    {"MissingChannelValue",
     [](ChannelRoutingTest::Section& s) { s.descriptions = kTg20 + "OL 10 (kh = 3)\n"; },
     exit_codes::kControlFileKey,
     "storage constant of the flood plains of OL 10 is missing: no number after the next \"=\"",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Cases, DescriptionTextTest, ::testing::ValuesIn(kCases), CaseName());

// The totals of the counting pass, with their texts.
TEST_F(ChannelRoutingTest, TotalsAreLogged) {
  SetTracers(0);
  Section s;
  s.descriptions = kTg20 + "SUMTRIB 10&40 " + Channel(6) + "\nZL 1 (Modus = constant 2) " +
                   Channel(5) + "\nTG 30 (AE = 12, AErel = 1) OL 20 " + Channel(9) + "\n";
  ASSERT_EQ(Build(s), 0);
  const char* lines[] = {
      "number inbetween areas (routings)    : 2", "number tributaries  total      (OL)  : 3",
      " - flowing into another at the end   : 1", " - flowing into another at the start : 2",
      "so the total of routingchannels is   : 2", "number of inflows              (ZL)  : 1",
      "number of abstractions         (AL)  : 0", "number reservoirs              (SP)  : 0"};
  for (const char* line : lines) EXPECT_THAT(Console(), HasSubstr(line));
}

TEST(CountTokenTest, OverlappingMatchesCount) {
  const struct {
    const char* text;
    const char* token;
    int count;
  } cases[] = {{"OL 1 OL 2", "OL", 2}, {"&&&", "&", 3}, {"aaaa", "aa", 3}, {"", "TG", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CountToken(c.text, c.token), c.count);
  }
}

}  // namespace
}  // namespace hydmo::test
