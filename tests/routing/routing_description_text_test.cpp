// The routing descriptions of "[routing_model]" as the channel routing reads them from the
// control file: how lines are joined, which codes and values are refused, and what the
// section's totals and tables hold afterwards.
#include "routing/routing_description_text.h"

#include <functional>
#include <string>

#include "channel_routing_fixture.h"

namespace hydmo::test {
namespace {

// Tributary 10 with the channel values Channel() writes for a catchment area of 4, the area
// DescriptionsOnConsecutiveLines reads back. With kTg20 in front it makes one complete
// description, on which most cases below build.
const std::string kOl10 = "OL 10 " + ChannelRoutingTest::Channel(4) + "\n";
const std::string kTg20 = "TG 20 (AE = 7, AErel = 1)\n";

// One control file and what the constructor must make of it. A new case needs a result code at
// least; an empty message and a null check each switch off their part of the test.
struct ParseCase {
  const char* name;
  // Changes the section after the default descriptions are set: "=" replaces them, "+=" adds
  // elements to the description of subbasin 20.
  std::function<void(ChannelRoutingTest::Section&)> edit;
  // 0 where the section is read, otherwise one of the exit_codes constants.
  int code;             // the constructor's result
  std::string message;  // in the console
  // Runs on the built model, so it belongs to cases with code 0; null for the refused ones.
  std::function<void(ChannelRoutingModel&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture that writes the control file and builds the model with the case table, so that
// a single test body serves each row of kCases.
class DescriptionTextTest : public ChannelRoutingTest,
                            public ::testing::WithParamInterface<ParseCase> {};

TEST_P(DescriptionTextTest, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  Section s;
  // The default has to be set before the edit runs, because several edits append to it with "+="
  // and would otherwise start without a "TG" line.
  s.descriptions = kTg20 + kOl10;
  c.edit(s);
  EXPECT_EQ(Build(s), c.code);
  if (!c.message.empty()) {
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
  if (c.check) {
    // A fatal assertion, since the next line dereferences the model.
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
       // The text holds two faults, this "OL 40" line behind the block and the "SP" at the end of
       // the first description. The message expected is that of "SP": "TG 30" starts the next
       // description, so "SP" is left without a code, as element 2 after "OL 10".
       s.after = "end of routing descriptions\nOL 40 " + ChannelRoutingTest::Channel(2) + "\n";
     },
     exit_codes::kControlFileKey, "no reservoir code after \"SP\" for element 2", nullptr},
    {"DescriptionsOnConsecutiveLines",
     [](ChannelRoutingTest::Section& s) {
       // The areas fit together along the river: 4 from subbasin 10 enters 20 with its area of 7,
       // and the channel of 20 carries 7 into 30 with its area of 10.
       s.descriptions = kTg20 + kOl10 + "TG 30 (AE = 10, AErel = 1)\nOL 20 " +
                        ChannelRoutingTest::Channel(7) + "\n";
     },
     0, "",
     [](ChannelRoutingModel& m) {
       // Fatal, because the checks below index descriptions 1 and 2.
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
       // The tables are indexed by the subbasin's number, not its code: 1, 2, 3 and 4 stand for
       // the codes 10, 20, 30 and 40. So downstream[1] = 2 reads "10 drains into 20", and 0 for
       // number 4 means that 40 drains into no other subbasin.
       EXPECT_EQ(t.downstream[1], 2);
       EXPECT_EQ(t.downstream[2], 3);
       EXPECT_EQ(t.downstream[4], 0);
       // Indexed by the receiving subbasin: number 2 (code 20) is described by the first "TG",
       // number 3 (code 30) by the second.
       EXPECT_EQ(t.description[2], 1);
       EXPECT_EQ(t.description[3], 2);
       // Numbers of the tributaries in the order of the descriptions, 10 and then 20. The 0
       // follows the last one.
       EXPECT_EQ(t.tributaries[1], 1);
       EXPECT_EQ(t.tributaries[2], 2);
       EXPECT_EQ(t.tributaries[3], 0);
     }},
    // Lines after the block up to the next section are never read as descriptions: one
    // that holds an entry would be dropped, so the run ends naming it.
    {"EntryLineAfterTheBlock",
     [](ChannelRoutingTest::Section& s) {
       // The first line holds no keyword and ends the block; the second holds an entry that would
       // be lost. The message quotes it in full, so the expected text below depends on the number
       // format and the default values of Channel().
       s.after = "end of routing descriptions\nOL 40 " + ChannelRoutingTest::Channel(2) + "\n";
     },
     exit_codes::kControlFileKey,
     "the routing description line \"OL 40 (kh = 3.000000, kv = 6.000000, Bh = 2, Bv = 20, "
     "Th = 0.5, Mh = 30, Mv = 15, I = 0.001, L = 30000.000000, AE = 2.000000)\" is not read: the "
     "block of routing descriptions ended at the line \"end of routing descriptions\" before "
     "it, after 1 description(s)",
     nullptr},
    {"EmptyLineBeforeTheFirstTG",
     [](ChannelRoutingTest::Section& s) { s.descriptions = "\n" + kTg20 + kOl10; },
     exit_codes::kControlFileKey,
     "the routing description line \"TG 20 (AE = 7, AErel = 1)\" is not read: the block of "
     "routing descriptions ended at the line \"\" before it, after 0 description(s)",
     nullptr},
    {"EmptyLineBetweenTwoDescriptions",
     [](ChannelRoutingTest::Section& s) {
       // The empty line holds no keyword, so it ends the block like any other text would.
       // Description 1 is complete by then, hence "after 1 description(s)" where the case above
       // has 0.
       s.descriptions = kTg20 + kOl10 + "\nTG 30 (AE = 10, AErel = 1)\nOL 20 " +
                        ChannelRoutingTest::Channel(7) + "\n";
     },
     exit_codes::kControlFileKey,
     "the routing description line \"TG 30 (AE = 10, AErel = 1)\" is not read: the block of "
     "routing descriptions ended at the line \"\" before it, after 1 description(s)",
     nullptr},
    // A count of 0 with its pair still there: the pair is read as the offset, the offset
    // line stands where the first description belongs.
    {"ColumnDescriptorCountWrittenZero",
     [](ChannelRoutingTest::Section& s) { s.columns = "0\n20 1"; }, exit_codes::kControlFileKey,
     "the routing description line \"TG 20 (AE = 7, AErel = 1)\" is not read: the block of "
     "routing descriptions ended at the line \"0   offset\" before it, after 0 description(s)",
     nullptr},
    {"NextSectionEndsTheSearch",
     [](ChannelRoutingTest::Section& s) {
       // "TG 7 SP 3" looks like an entry but stands under another section's header. The search for
       // unread entries has to stop at that header, or a control file with such a section would be
       // refused.
       s.after = "end of routing descriptions\n\n[other_section]\nTG 7 SP 3\n";
     },
     0, "", [](ChannelRoutingModel& m) { EXPECT_EQ(m.DescriptionCount(), 1); }},
    {"LakeSectionLineEndsTheBlock",
     [](ChannelRoutingTest::Section& s) { s.after = "[lake_model]\n0\n"; }, 0, "",
     [](ChannelRoutingModel& m) { EXPECT_EQ(m.DescriptionCount(), 1); }},
    {"FreeTextLineWithALIsJoined",
     [](ChannelRoutingTest::Section& s) { s.descriptions += "remark: ALL channels as measured\n"; },
     exit_codes::kControlFileKey, "no abstraction code after \"AL\" for element 2", nullptr},
    {"JoinedTributariesShareOneChannel",
     [](ChannelRoutingTest::Section& s) {
       // The first code of "10&40" becomes the channel's own code and the rest go to joinedCodes,
       // so the two tributaries make one element and one channel.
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
       // Both codes are listed as tributaries of their own although they share the channel, and
       // both get subbasin 20 (number 2) as downstream below.
       EXPECT_EQ(t.tributaries[1], 1);  // code 10
       EXPECT_EQ(t.tributaries[2], 4);  // code 40
       EXPECT_EQ(t.downstream[1], 2);
       EXPECT_EQ(t.downstream[4], 2);
       // One element joins tributaries, and it brings one code besides its first.
       EXPECT_EQ(m.Totals().joined, 1);
       EXPECT_EQ(m.Totals().joinedCodes, 1);
     }},
    // Lines are joined without a separator: a value at the end of a line ends at the
    // keyword that starts the next.
    {"ValueBeforeTheNextLinesKeyword",
     [](ChannelRoutingTest::Section& s) { s.descriptions = "TG 20 AE = 7 AErel = 0.5\n" + kOl10; },
     0, "",
     [](ChannelRoutingModel& m) {
       // Joined, the text reads "AErel = 0.5OL 10": the factor has to end before the "O" and the
       // "OL" still has to be found as a keyword.
       EXPECT_EQ(m.Description(1).Area(), 7);
       EXPECT_EQ(m.Description(1).FlowFactor(), 0.5);
     }},
    {"TributaryEqualToItsSubbasin",
     [](ChannelRoutingTest::Section& s) {
       // The code 20 exists, so the lookup of the code passes and the refusal comes from comparing
       // it with the description's own subbasin.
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
       // The first code, 10, is valid; the refusal shows that the codes after "&" are looked up as
       // well.
       s.descriptions = kTg20 + "SUMTRIB 10&99 " + ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode,
     "there cant be a tributary with code 99 for no subbasin (according to zones)", nullptr},
    {"TenJoinedCodes",
     [](ChannelRoutingTest::Section& s) {
       // Eleven codes: 10 is the channel's own, and the ten after it are one more than the 9 that
       // may be joined. The repeated 40 would be refused too, as in TributaryListedTwiceInOneEntry
       // and with the same exit code, so the message is what tells the two apart.
       s.descriptions = kTg20 + "SUMTRIB 10&40&40&40&40&40&40&40&40&40&40 " +
                        ChannelRoutingTest::Channel(4) + "\n";
     },
     exit_codes::kRoutingCode, "joins more than 9 codes with \"&\" (at most 9)", nullptr},
    {"SubbasinOfNoCode",
     [](ChannelRoutingTest::Section& s) { s.descriptions = "TG 99 (AE = 7, AErel = 1)\n" + kOl10; },
     exit_codes::kRoutingCode, "there is no subbasin with code 99", nullptr},
    {"InflowCodeAboveTheTotal",
     [](ChannelRoutingTest::Section& s) {
       // The basin of the fixture has one inflow, so code 2 is the first one out of range. The
       // mode and the channel values are valid, which leaves the code as the reason for the
       // refusal.
       s.descriptions += "ZL 2 (Modus = constant 1.5) " + ChannelRoutingTest::Channel(5) + "\n";
     },
     exit_codes::kInflowCode,
     "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
     "least 2! in ",
     nullptr},
    {"ModeWordIsCaseSensitive",
     [](ChannelRoutingTest::Section& s) {
       // Differs from the accepted word "extern" in its first letter alone.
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
       // The inflow adds a second channel to the description, behind that of "OL 10"; that is why
       // the checks below look at Channel(2) but at Inflow(1).
       SubbasinRouting& d = m.Description(1);
       ASSERT_EQ(d.Elements().inflows, 1);
       EXPECT_EQ(d.Inflow(1).mode, InflowMode::kConstant);
       // A constant inflow keeps its discharge as the first start value.
       EXPECT_EQ(d.Inflow(1).startValues[0], 1.5);
       EXPECT_FALSE(d.Channel(2).tributary);
       // Flow indices 1 to 4 belong to the four subbasins and the inflows follow them, so inflow 1
       // has index 4 + 1 = 5.
       EXPECT_EQ(d.Channel(2).flowIndex, 4 + 1);
     }},
    {"LineOfMoreThan2399Characters",
     [](ChannelRoutingTest::Section& s) {
       // The 2400 blanks alone pass the limit, whatever length Channel() gives the values.
       // Trailing blanks count like other characters.
       s.descriptions =
           kTg20 + "OL 10 " + ChannelRoutingTest::Channel(4) + std::string(2400, ' ') + "\n";
     },
     exit_codes::kRoutingLineTooLong, "string is too long (max. 2400 chars):\n", nullptr},
    {"LineOf2399CharactersIsRead",
     [](ChannelRoutingTest::Section& s) {
       const std::string line = "OL 10 " + ChannelRoutingTest::Channel(4);
       // Padded to 2398 characters, so that the line with its newline has 2399, the longest that
       // is read. The subtraction is unsigned: the unpadded line must not be longer than 2398
       // characters, or the count wraps to a huge value.
       s.descriptions = kTg20 + line + std::string(2398 - line.size(), ' ') + "\n";
     },
     0, "", [](ChannelRoutingModel& m) { EXPECT_EQ(m.DescriptionCount(), 1); }},
    {"JoinedTextOver24000Characters",
     [](ChannelRoutingTest::Section& s) {
       s.descriptions = kTg20;
       // Each line has 2 + 2200 = 2202 characters and passes the limit for a single line, but
       // twelve of them make 26424, above the 24000 of the joined text. Each needs its "OL", since
       // a line without keyword would end the block before the limit is reached.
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
       // Each description is valid by itself: 10 drains into 20 by the first and 20 into 10 by the
       // second. The circle shows once both are linked, and the message walks it from 20 back to
       // 20.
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
    {"TributaryListedTwiceInOneEntry",
     [](ChannelRoutingTest::Section& s) {
       // Code 10 comes back after a different code, so comparing neighbours would miss it; the
       // check has to cover the whole list.
       s.descriptions = kTg20 + "SUMTRIB 10&40&10 " + ChannelRoutingTest::Channel(6) + "\n";
     },
     exit_codes::kRoutingCode,
     "routing description 1 (subbasin 20) lists tributary 10, which is already a tributary of "
     "subbasin 20",
     nullptr},
    {"TributaryOfTwoDescriptions",
     [](ChannelRoutingTest::Section& s) {
       // A subbasin has one downstream entry, so a second receiver would overwrite the first. The
       // message names the later description and the subbasin that already has the tributary.
       s.descriptions = kTg20 + kOl10 + "TG 30 (AE = 7, AErel = 1)\n" + kOl10;
     },
     exit_codes::kRoutingCode,
     "routing description 2 (subbasin 30) lists tributary 10, which is already a tributary of "
     "subbasin 20",
     nullptr},
    {"TwoDescriptionsOfOneSubbasin",
     [](ChannelRoutingTest::Section& s) {
       // The second description lists 40 instead of 10, so that no tributary is repeated and the
       // doubled subbasin is the sole fault.
       s.descriptions = kTg20 + kOl10 + kTg20 + "OL 40 " + ChannelRoutingTest::Channel(2) + "\n";
     },
     exit_codes::kRoutingCode, "routing descriptions 1 and 2 both describe subbasin 20", nullptr},
    {"MissingChannelValue",
     [](ChannelRoutingTest::Section& s) { s.descriptions = kTg20 + "OL 10 (kh = 3)\n"; },
     exit_codes::kControlFileKey,
     "storage constant of the flood plains of OL 10 is missing: no number after the next \"=\"",
     nullptr},
};

// Makes a test of its own from each row, so a failed fatal assertion in one case does not keep the
// others from running.
INSTANTIATE_TEST_SUITE_P(Cases, DescriptionTextTest, ::testing::ValuesIn(kCases), CaseName());

// Channel values no channel can have, in every kind of channel element; each names its
// description, element and value. A storage constant of 0 (no retention) is read, and so is a
// shallow main channel beside wide, rough flood plains, whose tables gave the flood plains
// shares below 0 (down to -4.6 here): negative flood-plain outflows followed, and a run
// refused the state it had written. Their tables keep every share within 0..1.
TEST_F(ChannelRoutingTest, ChannelValuesOutsideTheirRangeAreRefused) {
  const std::string channel = Channel(4);
  // Each "given" has to match the text of Channel(4) to the character, including forms like
  // "3.000000". If the format changes, find() returns npos and replace() throws std::out_of_range.
  const struct {
    const char* given;  // in the channel values
    const char* changed;
    const char* text;  // null: read
  } cases[] = {
      {"kh = 3.000000", "kh = -3", "the storage constant of the main channel -3 is negative"},
      {"kv = 6.000000", "kv = -0.5", "the storage constant of the flood plains -0.5 is negative"},
      {"Bh = 2", "Bh = 0", "the width of the main channel 0 is not above 0"},
      {"Bv = 20", "Bv = 0", "the width of the flood plains 0 is not above 0"},
      {"Th = 0.5", "Th = 0", "the depth of the main channel 0 is not above 0"},
      {"Mh = 30", "Mh = 0", "the Manning coefficient of the main channel 0 is not above 0"},
      {"Mv = 15", "Mv = -15", "the Manning coefficient of the flood plains -15 is not above 0"},
      {"I = 0.001", "I = 0", "the slope 0 is not above 0"},
      {"I = 0.001", "I = -0.0005", "the slope -0.0005 is not above 0"},
      {"L = 30000.000000", "L = 0", "the channel length 0 is not above 0"},
      {"Bv = 20, Th = 0.5, Mh = 30, Mv = 15", "Bv = 1000, Th = 0.05, Mh = 60, Mv = 0.2", nullptr},
      {"Bv = 20, Th = 0.5, Mh = 30, Mv = 15", "Bv = 200, Th = 0.05, Mh = 60, Mv = 2", nullptr},
  };
  // The elements that come before the one under test keep valid values. Elements are numbered over
  // the whole description, so the "SUMTRIB" and "ZL" lines are element 2, and a joined element is
  // named by its first code.
  const struct {
    std::string line;  // the element, "%s" standing for its values
    std::string named;
  } elements[] = {
      {"OL 10 %s", "routing description of subbasin 20, element 1 (OL 10): "},
      {"OL 10 " + channel + "\nSUMTRIB 40 %s",
       "routing description of subbasin 20, element 2 (SUMTRIB 40): "},
      {"OL 10 " + channel + "\nZL 1 (Modus = constant 1.5) %s",
       "routing description of subbasin 20, element 2 (ZL 1): "},
  };
  // Three kinds of element with twelve changes each give 36 builds. The trace names element and
  // change, which a failure inside the loops would not show otherwise.
  for (const auto& e : elements) {
    for (const auto& c : cases) {
      SCOPED_TRACE(e.named + c.changed);
      std::string values = channel;
      values.replace(values.find(c.given), std::string(c.given).size(), c.changed);
      std::string line = e.line;
      line.replace(line.find("%s"), 2, values);
      Section s;
      s.descriptions = kTg20 + line + "\n";
      s.values = "1 2000 20 2";  // 0.004 to 8 m³/s in 4 km²
      // The builds of this test write to the same console. Without clearing it, a message left by
      // an earlier case could satisfy the check of this one.
      console_.str("");
      if (c.text != nullptr) {
        EXPECT_EQ(Build(s), exit_codes::kControlFileKey);
        EXPECT_THAT(Console(), HasSubstr(e.named + c.text));
        // The table checks below are for the changes that are read.
        continue;
      }
      ASSERT_EQ(Build(s), 0) << Console();
      SubbasinRouting& d = model_->Description(1);
      // Covers the unchanged channel of "OL 10" as well as the changed one; channels and table
      // intervals both count from 1.
      for (int ch = 1; ch <= d.ChannelCount(); ++ch) {
        const RatingTable& t = d.Channel(ch).table;
        for (int i = 1; i <= t.intervalCount; ++i) {
          EXPECT_GE(t.floodPlainFraction[i], 0) << "channel " << ch << ", interval " << i;
          EXPECT_LE(t.floodPlainFraction[i], 1) << "channel " << ch << ", interval " << i;
        }
      }
    }
  }
  Section s;
  // The limit of the storage constants from its other side: -0.5 is refused above, 0 is read.
  s.descriptions = kTg20 + "OL 10 " + Channel(4, 30000, 0) + "\n";
  EXPECT_EQ(Build(s), 0) << Console();
}

// Every value of a description is one decimal number as a whole (the element's syntax, a
// blank, ",", ")" or ";", ends it). Read up to its first stray character, "3,5" was 3; each
// such text is refused naming the description, the element, the key and the text, with the
// code of the element's other faults.
TEST_F(ChannelRoutingTest, ValueThatIsNotWhollyOneNumberIsRefused) {
  const std::string values =
      "(kh = 3, kv = 6, Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, I = 0.001, L = 30000, AE = 4)";
  // The channel values with one of them replaced by "%s".
  auto with = [&](const std::string& key) {
    std::string v = values;
    // Steps over the key and the 3 characters of " = " to the first digit; the value then runs to
    // the next "," or ")". with("kh") turns "kh = 3, kv" into "kh = %s, kv". The key is searched
    // as plain text, so one that is also the tail of an earlier key would hit the wrong value.
    const std::size_t at = v.find(key + " = ") + key.size() + 3;
    v.replace(at, v.find_first_of(",)", at) - at, "%s");
    return v;
  };
  const std::string ol = "OL 10 " + values + "\n";
  const std::string inflow = "ZL 1 (Modus = constant 1.5) ";
  // A row for each place where a number is read: both values of "TG", channel values of the three
  // kinds of element, and the discharge of a constant inflow. That last one is refused with the
  // code for inflows, not the one for the control file's keys.
  const struct {
    std::string descriptions;  // "%s" stands for the value
    int code;
    std::string message;  // before ": \"<text>\""
  } keys[] = {
      {"TG 20 (AE = %s, AErel = 1)\n" + ol, exit_codes::kControlFileKey,
       "routing description of subbasin 20: the catchment area of TG 20 (\"AE =\") is not a "
       "number"},
      {"TG 20 (AE = 7, AErel = %s)\n" + ol, exit_codes::kControlFileKey,
       "the flow factor of TG 20 (\"AErel =\") is not a number"},
      {kTg20 + "OL 10 " + with("kh") + "\n", exit_codes::kControlFileKey,
       "routing description of subbasin 20: storage constant of the main channel of OL 10 "
       "(\"kh =\") is not a number"},
      {kTg20 + "OL 10 " + with("I") + "\n", exit_codes::kControlFileKey,
       "slope of OL 10 (\"I =\") is not a number"},
      {kTg20 + "OL 10 " + with("AE") + "\n", exit_codes::kControlFileKey,
       "catchment area of OL 10 (\"AE =\") is not a number"},
      {kTg20 + "SUMTRIB 10&40 " + with("Bh") + "\n", exit_codes::kControlFileKey,
       "width of the main channel of SUMTRIB 10 (\"Bh =\") is not a number"},
      {kTg20 + ol + inflow + with("L") + "\n", exit_codes::kControlFileKey,
       "channel length of ZL 1 (\"L =\") is not a number"},
      {kTg20 + ol + "ZL 1 (Modus = constant %s) " + values + "\n", exit_codes::kInflowCode,
       "the discharge after \"constant\" for inflow 1 of subbasin 20 is not a number"},
  };
  // Builds one text and expects its refusal. The trace holds the whole description, because the
  // calls come from loops and the line of a failure would not tell which text it was.
  auto refuses = [&](const std::string& descriptions, int code, const std::string& message) {
    SCOPED_TRACE(descriptions);
    Section s;
    s.descriptions = descriptions;
    console_.str("");
    EXPECT_EQ(Build(s), code);
    EXPECT_THAT(Console(), HasSubstr(message));
  };
  for (const auto& k : keys) {
    // "0x10", "nan" and "inf" are numbers to strtod and "1e999" overflows, so checking that the
    // conversion used up the text is not enough. "3,5" has to be quoted whole, although the comma
    // in "kh=3,kv=6" ends the 3 in ValuesAreTakenByTheirKeys.
    for (const char* number : {"3,5", "3abc", "0x10", "nan", "inf", "1e999", "3.5.1"}) {
      std::string descriptions = k.descriptions;
      descriptions.replace(descriptions.find("%s"), 2, number);
      refuses(descriptions, k.code, k.message + ": \"" + number + "\"");
    }
  }
  // An extern inflow's row and column are whole numbers.
  for (const char* number : {"3,5", "3.5", "3abc", "0x10", "99999999999"}) {
    // "3.5" is a good decimal number but no row, and 99999999999 is above 2147483647, the largest
    // 32-bit int.
    refuses(kTg20 + ol + "ZL 1 (Modus = extern inflow.txt " + number + " 1) " + values + "\n",
            exit_codes::kInflowCode,
            std::string("the row after the file name inflow.txt of extern inflow 1 is not a whole "
                        "number: \"") +
                number + "\"");
    // The row is a valid 1 here, so that reading gets as far as the column.
    refuses(kTg20 + ol + "ZL 1 (Modus = extern inflow.txt 1 " + number + ") " + values + "\n",
            exit_codes::kInflowCode,
            std::string("the column after the file name inflow.txt of extern inflow 1 is not a "
                        "whole number: \"") +
                number + "\"");
  }
}

// Each value of a description is taken by its key: the key before each "=" must be the one
// expected at its place, and only blanks, "," and brackets stand between a value and the next
// key. Taken by position, "kv = 3, kh = 12" gave the main channel the flood plain's constant,
// "Bx = 24.66" and "kh = 3 abc" were taken and a stray "= 4" shifted every later value.
TEST_F(ChannelRoutingTest, ValuesAreTakenByTheirKeys) {
  const std::string values =
      "(kh = 3, kv = 6, Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, I = 0.001, L = 30000, AE = 4)";
  const std::string tg = "TG 20 (AE = 7, AErel = 1)";
  // A stray text is reported at the value after it: in "kh = 3 9, kv = 6" the 3 ends at the blank,
  // and the 9 is then found in front of "kv =". That is why changes to "kh" expect messages about
  // the flood plains, and the "m" behind the length one about the catchment area.
  const struct {
    const char* given;  // in "TG 20 ... OL 10 <values>", replaced by changed
    const char* changed;
    std::string message;  // empty: read
  } cases[] = {
      {"kh = 3, kv = 6", "kv = 3, kh = 6",
       "storage constant of the main channel of OL 10: the key before the next \"=\" is \"kv\", "
       "not \"kh\""},
      {"Bh = 2, Bv = 20", "Bv = 20, Bh = 2",
       "width of the main channel of OL 10: the key before the next \"=\" is \"Bv\", not \"Bh\""},
      {"Bh = 2", "Bx = 2", "the key before the next \"=\" is \"Bx\", not \"Bh\""},
      {"I = 0.001", "i = 0.001",
       "slope of OL 10: the key before the next \"=\" is \"i\", not \"I\""},
      {"kh = 3,", "kh = 3 9,",
       "storage constant of the flood plains of OL 10: \"9\" stands before its key \"kv =\""},
      {"kh = 3,", "kh = 3 abc,", "\"abc\" stands before its key \"kv =\""},
      {"L = 30000,", "L = 30000 m,", "catchment area of OL 10: \"m\" stands before its key"},
      {"kh = 3,", "kh = 3 = 4,",
       "storage constant of the flood plains of OL 10: the key before the next \"=\" is missing, "
       "not \"kv\""},
      {"AE = 7, AErel = 1", "AErel = 1, AE = 7",
       "the catchment area of TG 20: the key before the next \"=\" is \"AErel\", not \"AE\""},
      {"AE = 7", "A = 7", "the catchment area of TG 20: the key before the next \"=\" is \"A\""},
      {"AErel = 1", "AErel = 1 km2", ""},  // after the last value of an entry the text is free
      {"(kh = 3, kv = 6", "( kh=3,kv=6", ""},
      {"AE = 4)", "AE=4 )", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changed);
    std::string descriptions = tg + "\nOL 10 " + values + "\n";
    // Replaces the first match in the whole text, "TG" line included: "AE = 7" is found there, and
    // "AE = 4)" in the channel values.
    descriptions.replace(descriptions.find(c.given), std::string(c.given).size(), c.changed);
    Section s;
    s.descriptions = descriptions;
    console_.str("");
    if (c.message.empty()) {
      ASSERT_EQ(Build(s), 0) << Console();
      // The first and the last value of the channel: if a value in between were skipped or read
      // twice, the area would no longer be 4.
      EXPECT_EQ(model_->Description(1).Channel(1).given.storageConstantMain, 3);
      EXPECT_EQ(model_->Description(1).Channel(1).given.catchmentArea, 4);
      continue;
    }
    EXPECT_EQ(Build(s), exit_codes::kControlFileKey);
    // Checked apart from the case's message, which in several cases starts in the middle of the
    // line.
    EXPECT_THAT(Console(), HasSubstr("routing description of subbasin 20: "));
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
  // The keys of the joined tributaries' and the inflows' channels are checked alike.
  const std::string swapped =
      "(kh = 3, kv = 6, Bh = 2, Bv = 20, Th = 0.5, Mh = 30, Mv = 15, L = 30000, I = 0.001, AE = 4)";
  // "L" and "I" are exchanged near the end of the list, so the seven values before them are read
  // first. The fault shows at the slope, the first place where the key differs.
  const struct {
    std::string line;
    std::string message;
  } elements[] = {
      {"SUMTRIB 10&40 " + swapped,
       "slope of SUMTRIB 10: the key before the next \"=\" is \"L\", not \"I\""},
      {"OL 10 " + values + "\nZL 1 (Modus = constant 1.5) " + swapped,
       "slope of ZL 1: the key before the next \"=\" is \"L\", not \"I\""},
  };
  for (const auto& e : elements) {
    SCOPED_TRACE(e.line);
    Section s;
    s.descriptions = tg + "\n" + e.line + "\n";
    console_.str("");
    EXPECT_EQ(Build(s), exit_codes::kControlFileKey);
    EXPECT_THAT(Console(), HasSubstr(e.message));
  }
}

// The totals of the counting pass, with their texts.
TEST_F(ChannelRoutingTest, TotalsAreLogged) {
  SetTracers(0);
  Section s;
  // The second "TG" has its "OL" on the same line, so both layouts are counted. Codes 10, 40 and
  // 20 make three tributaries; 40 shares the channel of 10, which leaves 3 - 1 = 2 routing
  // channels. The channel of the inflow is not part of that total.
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

// The search moves on by one character after a match, not by the token's length: "aa" is found in
// "aaaa" at 0, 1 and 2, which gives 3 instead of 2. An empty text gives 0.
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
