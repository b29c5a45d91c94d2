// Set-up of a routing description: channels and their table files, the area check, the
// sub-interval count of descriptions without channels, the lake grids of its reservoirs,
// and the faults that end the run.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "subbasin_routing_fixture.h"

namespace hydmo::test {
namespace {

// Formats like printf through a fixed buffer: snprintf cuts the text at 511 characters, far more
// than a table line needs. The arguments go through a parameter pack, so each must already have
// the type its conversion expects, a double for %f and an int for %d.
std::string Printed(const char* format, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

// The table file as the Part writes it, the parameter lines from the given values.
std::string ExpectedTableFile(const std::string& first, const ChannelParameters& p,
                              const ChannelRoutingParameters& s, const RatingTable& t) {
  // Labels, blanks and line ends are all part of the comparison, including the two blanks before
  // some newlines, so any change to the table's layout has to be repeated here character for
  // character.
  std::string text = first;
  text += "input parameters from the control file:\n";
  text += "------------------------------------------\n";
  text += Printed("storage constant mean channel [h] : %7.2f\n", p.storageConstantMain);
  text += Printed("storage constant flood plain [h]  : %7.2f\n", p.storageConstantFloodPlain);
  text += Printed("width of the mean channel [m]     : %7.2f\n", p.mainWidth);
  text += Printed("width of flood plains  [m]        : %7.2f\n", p.floodPlainWidth);
  text += Printed("depth of mean channel  [m]        : %7.2f\n", p.mainDepth);
  text += Printed("Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", p.mainRoughness);
  text += Printed("Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", p.floodPlainRoughness);
  text += Printed("slope angle            [1/1]      : %7.4f\n", p.slope);
  text += Printed("channel length         [m]        : %7.1f\n", p.length);
  text += Printed("catchment area         [km^2]     : %7.2f\n", p.catchmentArea);
  text += Printed("min. spec. discharge   [l/s/km^2] : %7.1f\n", s.minSpecificDischarge);
  text += Printed("max. spec. discharge   [l/s/km^2] : %7.1f\n", s.maxSpecificDischarge);
  // %7.0f needs a double. ratingIntervals is one already, while subChannelCount two lines below
  // has to be cast.
  text += Printed("intervals for w-q-table[-]        : %7.0f\n", s.ratingIntervals + 1);
  text += Printed("sub-intervals (time)   [-]        : %7d  \n", s.subIntervalCount);
  text += Printed("number of sub-channels            : %7.0f\n", double(t.subChannelCount));
  text += Printed("total number of storage elements  : %7d  \n",
                  t.storageElementCount + s.subIntervalCount);
  text += std::string(79, '-') + "\n";
  text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
  text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
  text += std::string(79, '-') + "\n";
  // The rows are counted from 1 to intervalCount. Their numbers come from the channel's own table,
  // so this part checks columns and rounding, not the hydraulics.
  for (int i = 1; i <= t.intervalCount; ++i)
    text += Printed("%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n",
                    i, t.flowMm[i], t.specificDischarge[i], t.discharge[i], t.mainFlowDepth[i],
                    t.floodPlainFlowDepth[i], t.velocity[i], t.mainVelocity[i],
                    t.floodPlainVelocity[i], t.travelTime[i], t.delay[i], t.floodPlainFraction[i]);
  return text;
}

// TG 50 with OL 20, SUMTRIB 30 & 40 & 60 and the constant inflow ZL 1.
class TableFilesTest : public SubbasinRoutingTest {
 protected:
  // Channels are numbered through the whole description: the OL is 1, the SUMTRIB 2 and the inflow
  // 3, which is why SetUpInflow gets 3 although the inflow's code is 1. The last argument of
  // SetUpChannel tells whether the code names a sub-basin (true) or an inflow (false).
  SubbasinRouting& Build() {
    SubbasinRouting& d = Describe(Setup(50, Elements(1, 1, 1, 0, 0, 2), 75));
    d.SetUpChannel(1, 20, {}, ol_, settings_, 0, true);
    d.SetUpChannel(2, 30, {40, 60}, sumtrib_, settings_, 0, true);
    InflowSource constant;
    constant.code = 1;
    constant.constantValue = 2;
    d.SetUpInflow(3, constant);
    d.SetUpChannel(3, 1, {}, inflow_, settings_, 0, false);
    d.CheckSubbasinArea();
    return d;
  }

  // One table range for all three channels but different channel parameters, so a file filled from
  // the wrong channel does not match.
  ChannelRoutingParameters settings_ = Spread(4);
  ChannelParameters ol_ = LongChannel(40);
  ChannelParameters sumtrib_ = ShortChannel(2.5, 130);
  ChannelParameters inflow_ = ShortChannel(7, 12);
};

TEST_F(TableFilesTest, EveryChannelWritesItsTableByteForByte) {
  SubbasinRouting& d = Build();
  d.WriteRatingTables();
  // Tributary channels are named by the sub-basin index of their code, inflow channels by
  // the inflow code.
  EXPECT_EQ(ReadFile(Path("wq_table.002")),
            ExpectedTableFile("waterlevel-discharge-table for the channel of subbasin 20 to the "
                              "outlet of subbasin 50\n",
                              ol_, settings_, d.Channel(1).table));
  // Joined tributaries share one file, named by the first code: 30 has index 3. The codes 40 and
  // 60 show up only in its first line.
  EXPECT_EQ(ReadFile(Path("wq_table.003")),
            ExpectedTableFile("waterlevel-discharge-table for the channel of subbasins 30, 40 "
                              "and 60 to the outlet of subbasin 50\n",
                              sumtrib_, settings_, d.Channel(2).table));
  // Inflow codes and sub-basin indexes both start at 1; the separate file name keeps inflow 1
  // apart from the table of sub-basin index 1.
  EXPECT_EQ(ReadFile(Path("wq_tabZL.001")),
            ExpectedTableFile("waterlevel-discharge-table for the channel of inflow 1 to the "
                              "outlet of subbasin 50\n",
                              inflow_, settings_, d.Channel(3).table));
}

TEST_F(TableFilesTest, TableThatCannotBeWrittenIsReportedAndSkipped) {
  SubbasinRouting& d = Build();
  // A directory of the same name makes opening the file for writing fail whatever rights the test
  // runs with. ASSERT, because without the obstacle the expectations below would mean nothing.
  ASSERT_EQ(::mkdir(Path("wq_table.003").c_str(), 0755), 0);  // in the way of the file
  d.WriteRatingTables();
  EXPECT_THAT(Console(), HasSubstr("error opening file wq_table.003 (check user rights or disk "
                                   "space)"));
  EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // a WARNING
  // The files of the channels before and after the blocked one: the fault costs one table and does
  // not stop the loop.
  EXPECT_FALSE(ReadFile(Path("wq_table.002")).empty());
  EXPECT_FALSE(ReadFile(Path("wq_tabZL.001")).empty());
}

TEST_F(SubbasinRoutingTest, AreaSharesAndTheSummedAreaOfTheOutlet) {
  // TG 50 (50 units), OL 20 (20), OL 70 (the TG's own index: share 0), SUMTRIB 30 & 40
  // (30 + 40): sum 140 units = 70 km²; with f = 2 the shares are 2·a/140.
  SubbasinRouting& d = Describe(Setup(50, Elements(2, 1, 0, 0, 0, 1), 70.0005, 2));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(1), 0, true);
  // Code 70 has the same index as TG 50, so its 50 units are already in the sum. Counting them
  // again would give 190 units instead of 140.
  d.SetUpChannel(2, 70, {}, ShortChannel(), OneDischarge(1), 0, true);
  d.SetUpChannel(3, 30, {40}, ShortChannel(), OneDischarge(1), 0, true);
  d.CheckSubbasinArea();
  // The shares add up to the flow factor: 100/140 + 40/140 + 0 + 140/140 = 2.
  EXPECT_DOUBLE_EQ(d.AreaShare(0), 2 * 50.0 / 140);
  EXPECT_DOUBLE_EQ(d.AreaShare(1), 2 * 20.0 / 140);
  EXPECT_EQ(d.AreaShare(2), 0);
  EXPECT_DOUBLE_EQ(d.AreaShare(3), 2 * 70.0 / 140);
  // The check overwrites the outlet's own 50 units with the sum and stores the flow factor beside
  // it. A description further downstream that has 50 as its tributary thus sees the whole gathered
  // area. It also means that a second description of TG 50 needs the areas reset first.
  EXPECT_EQ(areas_.areas[5], 140);
  EXPECT_EQ(areas_.flowFactors[5], 2);
  // 70.0005 km² lies within 0.001 km² of the zone grid's 70 km²: kept, nothing logged.
  EXPECT_EQ(d.Area(), 70.0005);
  EXPECT_THAT(Console(), ::testing::Not(HasSubstr("area in contr.file")));
}

// Thresholds and maxima are depths over the sub-basin, so when the area changes they must change
// the other way to stand for the same water: 10 mm over 28 km² is 8 mm over 35 km².
TEST_F(SubbasinRoutingTest, AreaOffTheZoneGridIsReplacedAndAbstractionsRescaled) {
  // TG 50 with OL 20: 70 units = 35 km²; the control file says 28 km², f = 2.
  SubbasinRouting& d = Describe(Setup(50, Elements(1, 0, 0, 1), 28, 2));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(1), 0, true);
  std::istringstream text("AL 3 = extern al3.txt 1 0.5 10 mm");
  // Set up before the area check, so the abstraction first holds values for 28 km² and the check
  // has something to rescale. Its number 2 counts on from the channel; AbstractionElement(1) below
  // counts among the abstractions only.
  d.SetUpAbstraction(nullptr, 2, text, 1, Date(2020, 1, 1, 0));
  d.CheckSubbasinArea();
  EXPECT_THAT(Console(), HasSubstr("Basin 50: area in contr.file: 28 <-> zone-grid 35 "
                                   "(adjusted to the latter)"));
  EXPECT_EQ(d.Area(), 35);
  const Abstraction& al = d.AbstractionElement(1);
  EXPECT_DOUBLE_EQ(al.Threshold(), 1 * 28.0 / 35);
  EXPECT_DOUBLE_EQ(al.Maximum(), 10 * 28.0 / 35);
  EXPECT_DOUBLE_EQ(al.Area(), 35.0 / 2);
}

TEST_F(SubbasinRoutingTest, WithoutAUnitAreaTheControlFileAreaStays) {
  // Entry 0 holds the km² of one zone-grid unit. With 0 the 70 units cannot be turned into km², so
  // there is nothing to compare the 28 km² with.
  areas_.areas[0] = 0;
  SubbasinRouting& d = Describe(Setup(50, Elements(1), 28));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(1), 0, true);
  d.CheckSubbasinArea();
  EXPECT_EQ(d.Area(), 28);
  EXPECT_EQ(areas_.areas[5], 70);  // the summed units are set all the same
}

TEST_F(SubbasinRoutingTest, AreaSumOfZeroEndsTheRun) {
  // The outlet and its only tributary both without area: the shares divide by this sum, so the run
  // has to end before they are formed.
  areas_.areas[2] = areas_.areas[5] = 0;
  SubbasinRouting& d = Describe(Setup(50, Elements(1), 28));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(1), 0, true);
  ExpectFatal([&] { d.CheckSubbasinArea(); }, 41,
              "routing description of subbasin 50: the zone-grid areas of the subbasin and its "
              "tributaries sum to 0");
}

TEST_F(SubbasinRoutingTest, ReservoirsOnlyTakeTheSubIntervalCountOfTheFirstElement) {
  SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 0, 0, 1), 35));
  // There is no channel whose table could set the count, so the 3 handed over with the reservoir
  // becomes the description's.
  std::istringstream text("SP 7 file = sp7.txt V0 = 100 C0 = 0");
  d.SetUpReservoir(nullptr, 1, text, 3);
  EXPECT_EQ(d.SubIntervalCount(), 3);
  EXPECT_EQ(d.ReservoirCode(1), 7);
}

TEST_F(SubbasinRoutingTest, NothingButTheSubbasinRoutesItsOwnRunoffWithTheRunsCount) {
  SubbasinRouting& d = Describe(Setup(60, Elements(0), 30));
  // With no element to set it the count stays 0 until the flow arrays are allocated; Prepare then
  // takes over the 3 of the tables.
  EXPECT_EQ(d.SubIntervalCount(), 0);
  Tables(3);
  Prepare(d);
  EXPECT_EQ(d.SubIntervalCount(), 3);
  // 4 mm over its 60 units, f = 1: the same 4 mm at the outlet.
  RouteStep(Date(2020, 1, 1, 0), {0, 0, 0, 0, 0, 4});
  EXPECT_DOUBLE_EQ(Flow(0, 6), 4);
  for (int s = 1; s <= 3; ++s) EXPECT_DOUBLE_EQ(tables_->SubIntervals(0, 6)[s], 4);
}

// All elements of a description work on the same sub-interval row of the outlet, so they must
// agree on its length. The channel, set up first, fixes it at 2; the abstraction asking for 4 is
// refused instead of changing it.
TEST_F(SubbasinRoutingTest, ElementsOfAnotherSubIntervalCountAreRefused) {
  SubbasinRouting& d = Describe(Setup(50, Elements(1, 0, 0, 1), 35));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(2), 0, true);
  std::istringstream text("AL 3 = extern al3.txt 1 0.5 10 mm");
  ExpectFatal([&] { d.SetUpAbstraction(nullptr, 2, text, 4, Date(2020, 1, 1, 0)); }, 17,
              "routing description of subbasin 50: the elements ask for 4 sub-intervals per "
              "step, the description has 2");
}

TEST_F(SubbasinRoutingTest, ChannelTablesWithoutAValidRangeAreRefused) {
  struct Case {
    const char* name;
    double qmin, qmax, n;
    int g;
  };
  // Each case breaks one condition only. NAN needs its own case because it fails every ordered
  // comparison: a check asking whether the maximum is below the minimum would let it through.
  const Case cases[] = {
      {"qmin 0", 0, 100, 3, 1},          {"qmax below qmin", 10, 5, 3, 1},
      {"no interval", 1, 100, 0, 1},     {"qmax not a number", 1, NAN, 3, 1},
      {"no sub-interval", 1, 100, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so the message of the case before cannot satisfy the expectation. The
    // expected text stops where the values read begin, as these differ from case to case.
    console_.str("");
    SubbasinRouting& d = Describe(Setup(50, Elements(1), 35));
    ChannelRoutingParameters s;
    s.minSpecificDischarge = c.qmin;
    s.maxSpecificDischarge = c.qmax;
    s.ratingIntervals = c.n;
    s.subIntervalCount = c.g;
    ExpectFatal([&] { d.SetUpChannel(1, 20, {}, ShortChannel(), s, 0, true); }, 17,
                "routing description of subbasin 50, channel 1: the water-level/discharge "
                "table needs a minimum specific discharge above 0, a maximum not below it, 1 to "
                "100000 intervals and at least 1 sub-interval;\nread: min. spec. discharge ");
  }
}

TEST_F(SubbasinRoutingTest, TravelTimeThatIsNotAPositiveNumberEndsTheRun) {
  SubbasinRouting& d = Describe(Setup(50, Elements(2), 35));
  // A valid first channel, so that the channel 2 in the message is shown to be the number of the
  // faulty element.
  d.SetUpChannel(1, 20, {}, ShortChannel(), Spread(1), 0, true);
  ChannelParameters endless = ShortChannel();
  endless.length = INFINITY;
  ExpectFatal([&] { d.SetUpChannel(2, 30, {}, endless, Spread(1), 0, true); }, 17,
              "routing description of subbasin 50, channel 2: the travel time of interval 4 of "
              "the water-level/discharge table is not a positive finite number (t = inf h)");
}

TEST_F(SubbasinRoutingTest, ChannelOfTooManySubChannelsIsAnAllocationFailure) {
  SubbasinRouting& d = Describe(Setup(50, Elements(1), 35));
  ChannelParameters endless = LongChannel();
  // Long but finite: the travel times pass the check for a finite number, and the fault comes only
  // when the table of the sub-channels is to be allocated.
  endless.length = 1e12;
  ExpectFatal([&] { d.SetUpChannel(1, 20, {}, endless, Spread(1), 0, true); }, 1,
              "memory allocation error 1017 (water-level/discharge table of channel 1 of "
              "subbasin 50");
}

TEST_F(SubbasinRoutingTest, CodesThatAreNoSubbasinEndTheRun) {
  ExpectFatal([&] { Describe(Setup(80, Elements(1), 35)); }, 41,
              "there is no subbasin with code 80");
  console_.str("");
  SubbasinRouting& d = Describe(Setup(50, Elements(0, 1, 0, 0, 0, 1), 35));
  // The first code, 20, is valid and the unknown one stands in the joined list, so the codes after
  // the first are checked as well.
  ExpectFatal([&] { d.SetUpChannel(1, 20, {80}, ShortChannel(), Spread(1), 0, true); }, 41,
              "there cant be a tributary with code 80 for no subbasin (according to zones)\n");
}

TEST_F(SubbasinRoutingTest, FlowFactorNotAboveZeroIsRefused) {
  // The area is valid here, so the factor alone causes the fault. Flow areas are area divided by
  // factor, which 0 would make infinite.
  ExpectFatal([&] { Describe(Setup(50, Elements(1), 35, 0)); }, 17,
              "routing description of subbasin 50: the area (35 km^2) and the flow factor (0) "
              "after TG must be a number not below 0 and a number above 0");
}

TEST_F(SubbasinRoutingTest, LakesNeedTheirGrids) {
  // With the lake model on, a reservoir takes its grids from the grid table.
  GridAllocator memory;
  // Keeps every matrix so that the end of the test can free it with the bounds it was made with, 1
  // to 2 in both directions.
  std::vector<GridMatrix> made;
  auto add = [&](int index, const std::string& name) {
    made.push_back(memory.matrix(1, 2, 1, 2, 2));
    RegisterNamedGrid(grids_[index], name, made.back());
  };
  SubbasinRoutingSetup setup = Setup(50, Elements(0, 0, 0, 0, 1), 35);
  setup.lakeSwitch = 1;
  // Nothing is registered yet, so the run ends at lake_codes, the first grid looked up.
  ExpectFatal([&] { Describe(setup); }, 33, "lake_codes not found in memory");

  // Six of the seven required grids go in, from entry 1 on. PrecOnLakes is held back so that the
  // next fault has to name it.
  int index = 1;
  for (const char* name : {"lake_codes", "ponding_storage_top", "max_ponding_storage",
                           "zonegrid_soilmodel", "[elevation_model]", "real_transpiration0"})
    add(index++, name);
  console_.str("");
  ExpectFatal([&] { Describe(setup); }, 33, "PrecOnLakes not found in memory");

  add(index++, "PrecOnLakes");
  EXPECT_NO_THROW(Describe(setup));  // "q_downext" and "baseflow" may be missing
  for (GridMatrix g : made) memory.FreeMatrix(g, 1, 2, 1, 2);
}

TEST_F(SubbasinRoutingTest, InflowOrAbstractionCodeBeyondTheRoutingsInflowsIsRefused) {
  SubbasinRouting& d = Describe(Setup(50, Elements(0, 0, 1), 35));
  InflowSource constant;
  constant.code = 3;  // the tables hold inflows 1 and 2
  // The set-up accepts code 3, as the number of inflows is known only once the tables are handed
  // over. Inflow n uses index kSubbasins + n, so code 3 would lie beyond the last inflow's index,
  // kSubbasins + 2.
  d.SetUpInflow(1, constant);
  d.SetUpChannel(1, 3, {}, ShortChannel(), OneDischarge(1), 0, false);
  d.CheckSubbasinArea();
  ExpectFatal([&] { d.AllocateFlowArrays(Tables(1, 2), nullptr, nullptr); }, 42,
              "routing description of subbasin 50: inflow ZL 3 has no inflow of its code among "
              "the 2 inflows of the routing");
}

TEST_F(SubbasinRoutingTest, ReleaseNamesEveryElementAndDetachesTheBuffers) {
  SubbasinRouting& d = Describe(Setup(50, Elements(1, 1, 1, 0, 0, 1), 35));
  d.SetUpChannel(1, 20, {}, ShortChannel(), OneDischarge(1), 0, true);
  d.SetUpChannel(2, 30, {40}, ShortChannel(), OneDischarge(1), 0, true);
  InflowSource constant;
  constant.code = 2;
  d.SetUpInflow(3, constant);
  d.SetUpChannel(3, 2, {}, ShortChannel(), OneDischarge(1), 0, false);
  Tables(1);
  Prepare(d);
  // Shows that a buffer was attached at all; otherwise the null checks after the release would
  // pass without proving anything.
  EXPECT_NE(tables_->TranslationBuffers(0)[2], nullptr);
  d.ReleaseModule();
  // The 2 after "ZLs..." is the inflow's code, not a count: the description has a single inflow.
  EXPECT_THAT(Console(), HasSubstr(" free memory TG 50, OL 1 (Subb. 20), OL 2 (Subb. 30, 40), "
                                   "(only ZL's), --> ZLs... 2, Rest..."));
  EXPECT_THAT(Console(), HasSubstr("deleting module routingmodel"));
  // The indexes of all three channels: 2 for the OL, 3 and 4 for the joined tributaries,
  // kSubbasins + 2 for inflow 2. The tables outlive the release, so a pointer left in them would
  // lead to freed buffers.
  for (int k : {2, 3, 4, kSubbasins + 2}) EXPECT_EQ(tables_->TranslationBuffers(0)[k], nullptr);
}

}  // namespace
}  // namespace hydmo::test
