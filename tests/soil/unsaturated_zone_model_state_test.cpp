// The soil model's section "[unsatzon_model]" of the storage content file on the fixture
// of two sub-basins (runoff_step_fixture.h): sub-basin 1 of three flow-time zones,
// sub-basin 2 of two; storage constants 2 h and 10 h (120 and 600 min), channel network
// density 1, kelsqlat 4 h (held as its inverse 0.25), maximum baseflow 0.5, snowmelt
// fraction 0.2. The section is written into "out/storage.ftz_0" and read from
// "in/storage.ftz_0".
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "core/storage_content_file.h"
#include "runoff_step_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The values a test gives every zone record of the direct-runoff and the interflow
// register (the zone number is the zone's own), and the storages QDd and QIi of each
// tracer k and sub-basin j.
struct StateValues {
  FlowTimeZoneRecord direct;
  FlowTimeZoneRecord inter;
  double storageD[2][3];  // [k][j]
  double storageI[2][3];
};

class SoilState : public RunoffStepTest {
 protected:
  // The registers and storages of a run of tracers tracers (the tracer set-up itself
  // refuses tracers, so a tracer's registers are set up here as it would).
  void SetUpState(int tracers, const std::map<int, std::string>& lines = Lines()) {
    BuildRun(lines);
    if (tracers == 0) {
      ASSERT_EQ(SetUpTracers(), 0) << Console();
      return;
    }
    model_->tracerCount = tracers;
    model_->InitRunoffConcentration();
    model_->GetRunoffArrays().Allocate(tracers, 2);
  }
  void SetValues(const StateValues& v) {
    FlowTimeZoneRegister& direct = model_->GetDirectRunoffTimeZones();
    FlowTimeZoneRegister& inter = model_->GetInterflowTimeZones();
    SoilRunoffArrays& a = model_->GetRunoffArrays();
    for (int k = 0; k <= direct.TracerCount(); ++k)
      for (int j = 1; j <= 2; ++j) {
        for (int z = 1; z <= direct.ZoneCount(j); ++z) {
          direct.Zones(k, j)[z] = v.direct;
          inter.Zones(k, j)[z] = v.inter;
          direct.Zones(k, j)[z].zoneNumber = inter.Zones(k, j)[z].zoneNumber = z;
        }
        a.directRunoffOutflow[k][j] = v.storageD[k][j];
        a.interflowOutflow[k][j] = v.storageI[k][j];
      }
  }
  // Every record field and storage, bit for bit as held.
  std::vector<double> Held() {
    std::vector<double> held;
    for (FlowTimeZoneRegister* reg :
         {&model_->GetDirectRunoffTimeZones(), &model_->GetInterflowTimeZones()})
      for (const FlowTimeZoneRecord& r : reg->Records())
        held.insert(held.end(), {r.weightCount, r.runoffSum, r.zoneNumber, r.share, r.weightSum});
    SoilRunoffArrays& a = model_->GetRunoffArrays();
    for (int k = 0; k < a.directRunoffOutflow.RowCount(); ++k)
      for (int j = 1; j <= 2; ++j)
        held.insert(held.end(), {a.directRunoffOutflow[k][j], a.interflowOutflow[k][j]});
    return held;
  }
  std::string Written() const { return ReadFile(Path("out/storage.ftz_0")); }
  // The text as the section of the input directory, read back; the exit code.
  int ReadBack(const std::string& text) {
    WriteFile(Path("in/storage.ftz_0"), text);
    console_.str("");
    return ExitCodeOf([&] { model_->ReadState(); });
  }
};

// A line of a written section damaged: the line that starts with from becomes to, and the
// message that refuses it.
struct LineDamage {
  const char* name;
  std::string from;
  std::string to;
  std::string message;
};
// The written text with the damage; empty (a failure) when no line starts with from.
std::string Damaged(std::string text, const LineDamage& damage) {
  const std::size_t at = text.find(damage.from);
  EXPECT_NE(at, std::string::npos) << damage.from;
  if (at == std::string::npos) return {};
  return text.replace(at, text.find('\n', at) - at, damage.to);
}

// The section's lines in their order, with the numbers of the values below
// written with 17 significant digits.
const StateValues kValues = {
    {1, 0.1, 0, 1.0 / 3, 2},
    {0.5, 2.0 / 3, 0, 0.25, 0.75},
    {{0, 0.7, 0}, {0, -2.5, 3}},
    {{0, 1.5, 123456.789}, {0, 0.2, 1e300}},
};
const char* const kHead =
    "[unsatzon_model]\n"
    "2 (number of subasins)\n"
    "1\t2\t(code)\n"
    "120 120 (kelsqd in min)\n"
    "600 600 (kelsqi in min)\n"
    "1 1 (drainage density)\n"
    "0.25 0.25 (inverse recession constant for baseflow [needed when using no groundwater "
    "model])\n"
    "0.5 0.5 (max. baseflow [needed when using no groundwater model])\n"
    "0.20000000000000001 0.20000000000000001 (surface runoff fraction of snowmelt)\n";
// The lines of tracer k: sub-basin 1 with zones 1..3, sub-basin 2 with zones 1..2.
std::string TracerLines(int k, const char* qd1, const char* qi1, const char* qd2, const char* qi2) {
  const std::string kk = std::to_string(k);
  auto zone = [](int z) {
    const std::string n = std::to_string(z);
    return "1 0.10000000000000001 " + n +
           " 0.33333333333333331 2 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
           "0.5 0.66666666666666663 " +
           n + " 0.25 0.75 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
  };
  return kk + " (0=runoff, 1...9 = tracers)\n" + "1 3 (zone 1 and maxzeit)\n" + zone(1) + zone(2) +
         zone(3) + qd1 + " (QDd[" + kk + "][1])\n" + qi1 + " (QIi[" + kk + "][1])\n" +
         "2 2 (zone 2 and maxzeit)\n" + zone(1) + zone(2) + qd2 + " (QDd[" + kk + "][2])\n" + qi2 +
         " (QIi[" + kk + "][2])\n";
}

// Every case of a run without and with one tracer, each on a model of its own.
class SoilStateTracers : public SoilState, public ::testing::WithParamInterface<int> {};

TEST_P(SoilStateTracers, WritesTheLinesOfTheSection) {
  const int tracers = GetParam();
  SetUpState(tracers);
  SetValues(kValues);
  model_->WriteState(false);
  // The double nearest 1e300 is 1.0000000000000000525e300: its 17th digit rounds up.
  std::string expected = std::string(kHead) + std::to_string(tracers) + " (number of tracers)\n" +
                         TracerLines(0, "0.69999999999999996", "1.5", "0", "123456.789");
  if (tracers == 1)
    expected += TracerLines(1, "-2.5", "0.20000000000000001", "3", "1.0000000000000001e+300");
  expected += "1 (number of processes)\n\n";
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(model_->StateWriteFailure(), "");
}

TEST_P(SoilStateTracers, ReadBackBitForBit) {
  // Values that a six-digit text would change, the smallest subnormal, a negative zero.
  const StateValues awkward = {
      {1.0 / 3, 5e-324, 0, 0.1, std::nextafter(1.0, 2.0)},
      {7.0 / 9, -0.0, 0, 0.123456789012345, 2e-17},
      {{0, M_PI, 1e-300}, {0, 0.3, 1.0 / 7}},
      {{0, 2.0 / 3, 123456.789 / 7}, {0, std::sqrt(2.0), 0.7}},
  };
  SetUpState(GetParam());
  SetValues(awkward);
  const std::vector<double> written = Held();
  model_->WriteState(false);
  // Nothing of the state stays in memory.
  SetValues(StateValues{
      {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}});
  ASSERT_EQ(ReadBack(Written()), 0) << Console();
  const std::vector<double> read = Held();
  ASSERT_EQ(read.size(), written.size());
  EXPECT_EQ(std::memcmp(read.data(), written.data(), read.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Tracers, SoilStateTracers, ::testing::Values(0, 1),
                         [](const auto& info) { return "Tracers" + std::to_string(info.param); });

// A text of another set-up: the line of the valid section that starts with from is
// replaced by to.
struct Mismatch {
  const char* name;
  std::string from;
  std::string to;
  std::string message;  // after "FATAL: error in storage file content reading "
  std::string reason;   // what the difference means
};

void PrintTo(const Mismatch& m, std::ostream* os) {
  *os << m.name;
}

std::string Message(const std::string& label, const std::string& current,
                    const std::string& stored) {
  return label + ":\nvalue in actual control is:   " + current +
         "\nbut value in storage file is: " + stored + "\nHydmo throws...";
}

class SoilStateMismatch : public SoilState, public ::testing::WithParamInterface<Mismatch> {};

TEST_P(SoilStateMismatch, EndsWith71) {
  const Mismatch& m = GetParam();
  SetUpState(0);
  SetValues(kValues);
  model_->WriteState(false);
  std::vector<std::string> lines = SplitLines(Written());
  int replaced = 0;
  for (std::string& line : lines)
    if (replaced == 0 && line.rfind(m.from, 0) == 0) {
      line = m.to;
      ++replaced;
    }
  ASSERT_EQ(replaced, 1) << m.from;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  EXPECT_EQ(ReadBack(text), exit_codes::kStateFileContent);
  ExpectFatal("error in storage file content reading " + m.message);
  // The file, its section and what the difference means.
  EXPECT_THAT(Console(),
              HasSubstr("Hydmo throws...\nstorage content file " + Path("in/storage.ftz_0") +
                        ", section [unsatzon_model]: " + m.reason));
}

// What each difference means, in the last line of the message.
const std::string kSubbasins = "the file was written for other sub-basins (another zone grid)";
const std::string kParameters =
    "the file was written with other sub-basin parameters of [unsatzon_model]";
const std::string kTracers = "the file was written with other tracers";
const std::string kFlowTimes = "the file was written with another flow-time grid";
const std::string kFields =
    "a flow-time zone line holds fewer than five numbers: the file is cut short or was edited";
const std::string kCut =
    "no number stands where this one belongs: the file is cut short or was edited";

// Stored values are exact binary fractions, so that the message shows them as written:
// 120 + 1/512 lies 1.6e-5 from 120, beyond the 1e-5 that a value may differ.
const Mismatch kMismatches[] = {
    {"SubbasinCount", "2 (number of subasins)", "3 (number of subasins)",
     Message("number of subbasins", "2", "3"), kSubbasins},
    {"SubbasinCode", "1\t2\t(code)", "1\t7\t(code)", Message("subbasin code", "2", "7"),
     kSubbasins},
    {"Kelsqd", "120 120", "120.001953125 120 (kelsqd in min)", Message("m", "120", "120.001953125"),
     kParameters},
    {"Kelsqi", "600 600", "600 600.0078125 (kelsqi in min)",
     Message("kelsqi", "600", "600.0078125"), kParameters},
    {"DrainageDensity", "1 1 (drainage", "1.0000152587890625 1",
     Message("flussdichte", "1", "1.0000152587890625"), kParameters},
    {"Kelsqlat", "0.25 0.25", "0.25 0.2500152587890625 (inverse",
     Message("kelsqlat", "0.25", "0.2500152587890625"), kParameters},
    {"MaxBaseflow", "0.5 0.5", "0.5000152587890625 0.5", Message("Q0", "0.5", "0.5000152587890625"),
     kParameters},
    {"SnowmeltFraction", "0.20000000000000001 0.2", "0.2 0.25",
     Message("SR_Anteil", "0.20000000000000001", "0.25"), kParameters},
    {"StoredZeroAgainstAValue", "120 120", "120 0 (kelsqd in min)", Message("m", "120", "0"),
     kParameters},
    {"TracerCount", "0 (number of tracers)", "1 (number of tracers)",
     Message("number of tracers", "0", "1"), kTracers},
    {"TracerIndex", "0 (0=runoff", "1 (0=runoff, 1...9 = tracers)",
     Message("actual tracers(0=runoff)", "0", "1"), kTracers},
    {"ZoneIndex", "1 3 (zone", "2 3 (zone 1 and maxzeit)", Message("actual zone", "1", "2"),
     kSubbasins},
    {"FlowTimeZoneCount", "2 2 (zone", "2 3 (zone 2 and maxzeit)",
     Message("maxzeit of actual subbasin", "2", "3"), kFlowTimes},
    {"DirectRunoffRecordOfFourFields", "1 0.10000000000000001 2 ", "1 0.1 2 0.3 (zoneFZT_QD)",
     Message("number of fields for zonal statistics QD", "5", "4"), kFields},
    {"InterflowRecordOfFourFields", "0.5 0.66666666666666663 3", "0.5 0.6 3 0.25",
     Message("number of fields for zonal statistics QI", "5", "4"), kFields},
    {"CountThatIsNoNumber", "2 (number of subasins)", "two subbasins",
     Message("number of subbasins", "2", "(no number)"), kCut},
    {"ValueThatIsNoNumber", "600 600", "600 many (kelsqi in min)",
     Message("kelsqi", "600", "(no number)"), kCut},
    // A compared value is one number as a whole: no part of a word is compared.
    {"ValueWithADecimalComma", "600 600", "600 600,5 (kelsqi in min)",
     Message("kelsqi", "600", "600,5"), kParameters},
    {"ValueWithAWordAttached", "600 600", "600 600x (kelsqi in min)",
     Message("kelsqi", "600", "600x"), kParameters},
};
INSTANTIATE_TEST_SUITE_P(Cases, SoilStateMismatch, ::testing::ValuesIn(kMismatches), CaseName());

// A file of a run on three processes: process 0's holds the runoff on its way of all of
// them, which a run without tracers continues on one; the tracers at the surface of the
// columns stay with their cells' processes, so a run with tracers ends with 71.
TEST_P(SoilStateTracers, FileOfAnotherNumberOfProcesses) {
  const int tracers = GetParam();
  SetUpState(tracers);
  // A state that reads back (a tracer's storage is not below 0), so that the number of
  // processes decides.
  StateValues values = kValues;
  values.storageD[1][1] = 2.5;
  SetValues(values);
  const std::vector<double> written = Held();
  model_->WriteState(false);
  std::string text = Written();
  const std::string line = "1 (number of processes)\n";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, line.size(), "3 (number of processes)\n");
  SetValues(StateValues{
      {9, 9, 9, 9, 9}, {9, 9, 9, 9, 9}, {{9, 9, 9}, {9, 9, 9}}, {{9, 9, 9}, {9, 9, 9}}});
  if (tracers == 0) {
    ASSERT_EQ(ReadBack(text), 0) << Console();
    EXPECT_EQ(Held(), written);
    return;
  }
  EXPECT_EQ(ReadBack(text), exit_codes::kStateFileContent);
  ExpectFatal("error in storage file content reading " + Message("number of processes", "1", "3"));
  EXPECT_THAT(Console(), HasSubstr("the file was written by a run on 3 processes; with tracers a "
                                   "run continues only on as many processes as wrote its files"));
}

TEST_F(SoilState, StateValuesThatAreNoStateEndWith71) {
  const std::string in = Path("in/storage.ftz_0") + ", section [unsatzon_model]: ";
  // Zone 3 of sub-basin 1 weighs 2 (its weightSum): its runoff sum may reach 2e7 mm.
  const LineDamage cases[] = {
      {"NotFinite", "1 0.10000000000000001 3 ", "1 nan 3 0.25 2",
       "zoneFZT_QD[0][1][3] in " + in +
           "\"1 nan 3 0.25 2\" holds \"nan\", which is not a finite number"},
      {"HexadecimalInARecord", "1 0.10000000000000001 3 ", "1 0x10 3 0.25 2",
       "zoneFZT_QD[0][1][3] in " + in +
           "\"1 0x10 3 0.25 2\" holds \"0x10\", which is not a decimal number"},
      {"NegativeWeight", "0.5 0.66666666666666663 2 ", "0.5 0.6 2 0.25 -1",
       "zoneFZT_QI[0][1][2] in " + in + "\"0.5 0.6 2 0.25 -1\" holds a negative weight"},
      {"NegativeRunoffSum", "1 0.10000000000000001 3 ", "1 -1e9 3 0.25 2",
       "zoneFZT_QD[0][1][3].sx in " + in + "\"1 -1e9 3 0.25 2\" is below 0"},
      {"RunoffSumBeyondTheWaterOfItsWeight", "1 0.10000000000000001 3 ", "1 1e308 3 0.25 2",
       "zoneFZT_QD[0][1][3].sx in " + in + "\"1 1e308 3 0.25 2\" is above 2e+07"},
      {"ShareAboveOne", "1 0.10000000000000001 3 ", "1 0.1 3 1.5 2",
       "zoneFZT_QD[0][1][3].rel in " + in + "\"1 0.1 3 1.5 2\" is above 1"},
      {"InfiniteStorage", "1.5 (QIi[0][1])", "inf (QIi[0][1])",
       "QIi[0][1] in " + in + "inf is not a finite number"},
      {"HexadecimalStorage", "1.5 (QIi[0][1])", "0x10 (QIi[0][1])",
       "QIi[0][1] in " + in + "0x10 is not a decimal number"},
      {"DecimalCommaStorage", "1.5 (QIi[0][1])", "1,5 (QIi[0][1])",
       "QIi[0][1] in " + in + "1,5 is not a decimal number"},
      {"NegativeStorage", "0.69999999999999996 (QDd[0][1])", "-1000000 (QDd[0][1])",
       "QDd[0][1] in " + in + "-1000000 is below 0"},
      {"StorageBeyondTenKilometresOfWater", "0.69999999999999996 (QDd[0][1])", "1e308 (QDd[0][1])",
       "QDd[0][1] in " + in + "1e308 is above 1e+07"},
      {"MissingStorage", "0.69999999999999996 (QDd[0][1])", "(QDd[0][1])",
       "QDd[0][1] in " + in + "(no number) where a storage belongs"},
      // Every line holds exactly its values: one more, inserted or appended, would move the
      // values on or be passed over. Lines: 1 the header, 2 to 9 the counts, codes and
      // parameters, 10 the tracers, 11 tracer 0, 12 sub-basin 1, 13 to 18 its three zones,
      // 19 and 20 its storages, 21 sub-basin 2, 22 to 25 its zones, 26 and 27 its storages,
      // 28 the processes.
      {"ValueInsertedBeforeAStorage", "1.5 (QIi[0][1])", "0.5 1.5 (QIi[0][1])",
       "QIi[0][1] in " + in + "2 values where 1 belong (line 20 \"0.5 1.5 (QIi[0][1])\")"},
      {"ValueAppendedToAStorage", "0.69999999999999996 (QDd[0][1])",
       "0.69999999999999996 0 (QDd[0][1])",
       "QDd[0][1] in " + in +
           "2 values where 1 belong (line 19 \"0.69999999999999996 0 (QDd[0][1])\")"},
      {"SixNumbersInAZoneRecord", "1 0.10000000000000001 3 ", "1 0.1 3 0.25 2 0 (zoneFZT_QD)",
       "zoneFZT_QD[0][1][3] in " + in +
           "6 values where 5 belong (line 17 \"1 0.1 3 0.25 2 0 (zoneFZT_QD)\")"},
      {"CountWithAValueMore", "2 (number of subasins)", "2 2 (number of subasins)",
       "number of subbasins in " + in +
           "2 values where 1 belong (line 2 \"2 2 (number of subasins)\")"},
      {"CodeMore", "1\t2\t(code)", "1\t2\t3\t(code)",
       "subbasin code in " + in + "3 values where 2 belong (line 3 \"1\t2\t3\t(code)\")"},
      {"ParameterMore", "600 600", "600 600 600 (kelsqi in min)",
       "kelsqi in " + in + "3 values where 2 belong (line 5 \"600 600 600 (kelsqi in min)\")"},
      {"TracerLineWithAValueMore", "0 (0=runoff", "0 0 (0=runoff, 1...9 = tracers)",
       "actual tracers(0=runoff) in " + in + "2 values where 1 belong (line 11 "},
      {"SubbasinLineWithAValueMore", "2 2 (zone", "2 2 0 (zone 2 and maxzeit)",
       "zone 2 and maxzeit in " + in + "3 values where 2 belong (line 21 "},
      {"ProcessesWithAValueMore", "1 (number of processes)", "1 1 (number of processes)",
       "number of processes in " + in + "2 values where 1 belong (line 28 "},
  };
  SetUpState(0);
  SetValues(kValues);
  model_->WriteState(false);
  const std::string written = Written();
  for (const LineDamage& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBack(Damaged(written, c)), exit_codes::kStateFileContent);
    ExpectFatal("error in storage file content reading " + c.message);
  }
}

TEST_F(SoilState, ValuesWithinTheToleranceAndOlderFilesAreRead) {
  SetUpState(0);
  // 120 + 1/1024 lies 8.1e-6 from 120: within 1e-5.
  std::string text = std::string(kHead);
  text.replace(text.find("120 120"), 7, "120 120.0009765625");
  // Six significant digits and no line with the number of processes, as older runs wrote.
  text +=
      "0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n"
      "4 1.5 1 0.5 4 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "4 0.333333 1 0.5 4 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "2 0 2 0.25 2 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "2 0 2 0.25 2 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 0 3 0.25 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 0 3 0.25 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0.666667 (QDd[0][1])\n0.142857 (QIi[0][1])\n2 2 (zone 2 and maxzeit)\n"
      "4 0 1 0.75 4 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "4 0 1 0.75 4 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 2.5e-07 2 0.25 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "1 0 2 0.25 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
      "0 (QDd[0][2])\n1e-06 (QIi[0][2])\n\n"
      "[SurfaceRoutingModel]\n1 (a later section)\n";
  ASSERT_EQ(ReadBack(text), 0) << Console();
  const FlowTimeZoneRegister& direct = model_->GetDirectRunoffTimeZones();
  const FlowTimeZoneRegister& inter = model_->GetInterflowTimeZones();
  const SoilRunoffArrays& a = model_->GetRunoffArrays();
  EXPECT_EQ(direct.Zones(0, 1)[1].runoffSum, 1.5);
  EXPECT_EQ(inter.Zones(0, 1)[1].runoffSum, 0.333333);
  EXPECT_EQ(direct.Zones(0, 2)[2].runoffSum, 2.5e-7);
  EXPECT_EQ(inter.Zones(0, 2)[2].weightSum, 1);
  EXPECT_EQ(a.directRunoffOutflow[0][1], 0.666667);
  EXPECT_EQ(a.interflowOutflow[0][1], 0.142857);
  EXPECT_EQ(a.interflowOutflow[0][2], 1e-6);
  // The control file's values stay in use.
  EXPECT_EQ(model_->GetDirectRunoffStorageConstants()[2], 120);
}

// A storage or runoff sum a little below 0 comes from the round-off of the sums that made
// it: it is read as 0, with one WARNING for the section.
TEST_F(SoilState, RoundOffBelowZeroIsReadAsZero) {
  SetUpState(0);
  SetValues(kValues);
  model_->WriteState(false);
  std::string text = Written();
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"0.69999999999999996 (QDd", "-1e-12 (QDd"},
        {"1 0.10000000000000001 3 ", "1 -2e-10 3 "}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  ASSERT_EQ(ReadBack(text), 0) << Console();
  EXPECT_EQ(model_->GetRunoffArrays().directRunoffOutflow[0][1], 0);
  EXPECT_EQ(model_->GetDirectRunoffTimeZones().Zones(0, 1)[3].runoffSum, 0);
  EXPECT_EQ(model_->GetRunoffArrays().interflowOutflow[0][1], 1.5);
  EXPECT_THAT(Console(), HasSubstr("storage content file " + Path("in/storage.ftz_0") +
                                   ", section [unsatzon_model]: 2 values at most 1e-09 below "
                                   "their lowest bound (round-off) taken as the bound, the first "
                                   "zoneFZT_QD[0][1][3].sx = -2.0000000000000001e-10"));
  // -1e-9 and a little more is no round-off.
  const std::size_t at = text.find("-1e-12 (QDd");
  text.replace(at, 6, "-1.1e-9");
  EXPECT_EQ(ReadBack(text), exit_codes::kStateFileContent);
  ExpectFatal("error in storage file content reading QDd[0][1] in " + Path("in/storage.ftz_0") +
              ", section [unsatzon_model]: -1.1e-9 is below 0");
}

// A file without the line of the number of processes (written before the line existed)
// still reads on process 0, unless the file of a process this run does not have lies
// beside it: its runoff on the way would be lost.
TEST_F(SoilState, OlderFileBesideTheFileOfAnotherProcess) {
  SetUpState(0);
  SetValues(kValues);
  model_->WriteState(false);
  std::string text = Written();
  const std::string line = "1 (number of processes)\n";
  const std::size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  text.erase(at, line.size());
  ASSERT_EQ(ReadBack(text), 0) << Console();
  WriteFile(Path("in/storage.ftz_1"), text);
  EXPECT_EQ(ReadBack(text), exit_codes::kStateFileContent);
  ExpectFatal("error in storage file content reading number of processes in " +
              Path("in/storage.ftz_0") + ", section [unsatzon_model]: (no line with it) while " +
              Path("in/storage.ftz_1") +
              " lies beside the file: the files were written by more processes than the 1 of "
              "this run, whose runoff on its way would be lost");
  std::filesystem::remove(Path("in/storage.ftz_1"));
}

TEST_F(SoilState, MissingFileOrSection) {
  SetUpState(0);
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), exit_codes::kStateFileOpen);
  ExpectFatal("error opening storage content file " + Path("in/storage.ftz_0"));
  EXPECT_EQ(ReadBack("[routing_model]\n1 (a section of another sub-model)\n\n"),
            exit_codes::kStateFileContent);
  ExpectFatal("error locking for the section [unsatzon_model] in " + Path("in/storage.ftz_0"));
  // A directory in place of the file opens, but cannot be read: the system's reason.
  std::filesystem::remove(Path("in/storage.ftz_0"));
  std::filesystem::create_directory(Path("in/storage.ftz_0"));
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->ReadState(); }), exit_codes::kStateFileOpen);
  ExpectFatal("error opening storage content file " + Path("in/storage.ftz_0") +
              " (Is a directory)");
  std::filesystem::remove(Path("in/storage.ftz_0"));
}

// A process appends only to a file that already holds a section of this run.
struct AppendCase {
  const char* name;
  bool append;          // the driver's flag: the routing was on
  bool routingThisRun;  // the routing's section in the file is of this run
  bool ledger;          // the run keeps a ledger (the driver always does)
  bool keepsRouting;
};
void PrintTo(const AppendCase& c, std::ostream* os) {
  *os << c.name;
}
class SoilStateAppend : public SoilState, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(SoilStateAppend, CreatedUnlessASectionOfThisRunIsInTheFile) {
  const AppendCase& c = GetParam();
  const std::string path = Path("out/storage.ftz_0");
  const std::string routing = "[routing_model]\n7 (the routing's lines)\n\n";
  StorageContentLedger ledger;
  c_.storageContent = c.ledger ? &ledger : nullptr;
  SetUpState(0);
  SetValues(kValues);
  WriteFile(path, routing);
  if (c.routingThisRun) ledger.RecordSection(path);
  model_->WriteState(c.append);
  const std::string text = Written();
  EXPECT_EQ(text.rfind(routing, 0) == 0, c.keepsRouting);
  EXPECT_EQ(text.find("[unsatzon_model]\n"), c.keepsRouting ? routing.size() : 0);
  if (c.ledger) {
    EXPECT_TRUE(ledger.HasSectionOfThisRun(path));
  }
  model_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoilStateAppend,
    ::testing::Values(AppendCase{"AfterTheRoutingOfThisRun", true, true, true, true},
                      AppendCase{"RoutingOnButItsSectionIsOfAnEarlierRun", true, false, true,
                                 false},
                      AppendCase{"RoutingOff", false, true, true, false},
                      AppendCase{"WithoutLedgerTheFlagDecides", true, false, false, true}),
    CaseName());

// A file that cannot be opened, or whose writing fails, is reported, never thrown: the
// rest of the end of the run still happens.
struct LostCase {
  const char* name;
  bool directory;  // a directory where the file belongs; else a link to the full device
  const char* error;
};
void PrintTo(const LostCase& c, std::ostream* os) {
  *os << c.name;
}
class SoilStateLost : public SoilState, public ::testing::WithParamInterface<LostCase> {};

TEST_P(SoilStateLost, WarnsAndTheRunEndsInOrder) {
  const LostCase& c = GetParam();
  const std::string path = Path("out/storage.ftz_0");
  if (c.directory)
    std::filesystem::create_directory(path);
  else
    std::filesystem::create_symlink("/dev/full", path);
  std::filesystem::remove("modell_0.log");
  StorageContentLedger ledger;
  c_.storageContent = &ledger;
  SetUpState(0);
  model_->SetInitialised(1);
  Step(0, 6);
  console_.str("");
  EXPECT_EQ(ExitCodeOf([&] { model_->FinishRun(false); }), 0);
  EXPECT_EQ(model_->StateWriteFailure(), path);
  EXPECT_EQ(ledger.FirstLost(), path);
  EXPECT_EQ(ledger.FirstLostWithError(), path + " (" + c.error + ")");
  EXPECT_FALSE(ledger.HasSectionOfThisRun(path));
  EXPECT_THAT(Console(), HasSubstr("unsatzon_model: error writing storage content file " + path +
                                   " (" + c.error + ")"));
  EXPECT_THAT(ReadFile("modell_0.log"), HasSubstr("at model-end"));
  model_.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, SoilStateLost,
                         ::testing::Values(LostCase{"NotOpened", true, "Is a directory"},
                                           LostCase{"NotWritten", false,
                                                    "No space left on device"}),
                         CaseName());

TEST_F(SoilState, NeverInitialisedWritesNoSection) {
  SetUpState(0);
  model_->FinishRun(true);
  EXPECT_FALSE(std::filesystem::exists(Path("out/storage.ftz_0")));
}

// What the columns owe the groundwater model: the owing cells in process 0's section,
// by row and column, read back bit for bit; a file of a run whose columns owed nothing
// holds no such lines and leaves them owing nothing.
class SoilStateOwedBaseflow : public SoilState {
 protected:
  // The fixture's run with the groundwater model; the columns' debts, mm.
  GridMatrix SetUpOwing() {
    BuildRun(Lines(), true, {{"aquifer_thickness_1", std::vector<double>(8, 10.0)}});
    model_->SetGroundwaterFlag(1);
    EXPECT_EQ(SetUpTracers(), 0) << Console();
    return model_->GetSolverContext().grids.baseflowOwed;
  }
  static constexpr const char* kLabel =
      " (cells whose columns owe the groundwater model baseflow: row, column, mm)\n";
};

TEST_F(SoilStateOwedBaseflow, CarriedBitForBit) {
  GridMatrix owed = SetUpOwing();
  ASSERT_NE(owed, nullptr);
  owed[2][3] = 1.0 / 3;
  owed[1][4] = 2.5;
  model_->WriteState(false);
  const std::string written = Written();
  EXPECT_THAT(written, HasSubstr(std::string("2") + kLabel + "1 4 2.5\n2 3 0.33333333333333331\n"));
  owed[2][3] = owed[1][4] = 0;
  ASSERT_EQ(ReadBack(written), 0) << Console();
  EXPECT_EQ(owed[2][3], 1.0 / 3);
  EXPECT_EQ(owed[1][4], 2.5);
  EXPECT_EQ(owed[1][1], 0);

  // Owing nothing, the section is the one of a run before columns could owe.
  owed[2][3] = owed[1][4] = 0;
  model_->WriteState(false);
  EXPECT_THAT(Written(), Not(HasSubstr("owe the groundwater model")));
  owed[1][1] = 7;
  ASSERT_EQ(ReadBack(Written()), 0) << Console();
  EXPECT_EQ(owed[1][1], 0);
}

TEST_F(SoilStateOwedBaseflow, DamagedLinesEndWith71) {
  GridMatrix owed = SetUpOwing();
  ASSERT_NE(owed, nullptr);
  owed[1][4] = 2.5;
  model_->WriteState(false);
  const std::string written = Written();
  const std::string in = Path("in/storage.ftz_0") + ", section [unsatzon_model]: ";
  const LineDamage cases[] = {
      {"MoreCellsThanLines", "1 (cells",
       "2 (cells whose columns owe the groundwater model baseflow: row, column, mm)",
       "(end of the section) after 1 of its 2 cells"},
      {"ValueTooMany", "1 4 2.5", "1 4 2.5 0",
       "\"1 4 2.5 0\" holds 4 values where a row, a column and an amount belong"},
      {"NotFinite", "1 4 2.5", "1 4 nan", "\"1 4 nan\" holds nan, which is not a finite number"},
      {"Negative", "1 4 2.5", "1 4 -2.5",
       "\"1 4 -2.5\" holds -2.5 mm, outside 0 (excluded) to 1e+07 mm"},
      {"OutsideTheGrid", "1 4 2.5", "3 4 2.5", "\"3 4 2.5\" names no cell of the grid"},
      {"NoCellOfTheSubbasins", "1 4 2.5", "1 5 2.5",
       "\"1 5 2.5\" names no cell of the sub-basins of this run"},
  };
  for (const LineDamage& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBack(Damaged(written, c)), exit_codes::kStateFileContent);
    ExpectFatal("error in storage file content reading baseflow owed in " + in);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

TEST_F(SoilState, OwedBaseflowWithoutTheGroundwaterModelIsDroppedWithAWarning) {
  SetUpState(0);
  model_->WriteState(false);
  std::string text = Written();
  text.insert(text.rfind("\n\n") + 1,
              "1 (cells whose columns owe the groundwater model baseflow: row, column, mm)\n"
              "1 4 2.5\n");
  ASSERT_EQ(ReadBack(text), 0) << Console();
  EXPECT_THAT(Console(), HasSubstr("holds the baseflow that 1 columns owed the groundwater model "
                                   "(2.5 mm over those cells); the groundwater model is off and "
                                   "they owe it nothing"));
}

}  // namespace
}  // namespace hydmo::test
