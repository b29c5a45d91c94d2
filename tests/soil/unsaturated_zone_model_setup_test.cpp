// The soil model's set-up from "[unsatzon_model]": values, the grouped sub-basin table,
// the storage file name, and every bad line with its message and exit code.
#include <cmath>
#include <limits>

#include "unsaturated_zone_fixture.h"

namespace hydmo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Expected reciprocal for a "kelsqlat" of 0. Infinity compares equal to itself, so EXPECT_EQ can
// check it exactly, which would not work for a NaN.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Tail shared by the messages about the sub-basin table. It is matched character for character, so
// the tabs, the line breaks and the blank before "\nparameters" count. The pieces "0." and "4"
// join to "0.4".
const std::string kGroupHelp =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like "
    "this:\n(if the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0."
    "4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging "
    "from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

using UnsaturatedZoneSetup = UnsaturatedZoneTest;

TEST_F(UnsaturatedZoneSetup, ReadsEveryValueLine) {
  // Method 3 is needed here because the SUBSTEPS names and the minimum step checked below belong
  // to the dynamic time step. The keys of the map are line numbers within the section.
  auto lines = WithMethod3(ModelSectionLines());
  lines[4] = "1  interaction";
  lines[5] = "1  pond";
  lines[8] = "2.5e-9  clay";
  // A statistics line holds its name and its code together, whereas a grid takes two lines, the
  // name on 72 and the write code on 73.
  lines[11] = "gwstand.stat 2003";
  lines[72] = "irrig.asc";
  lines[73] = "1001";
  lines[74] = "2 3  control point";
  // A cold start of another code than 0 (readgrid 2 reads a grid file: see the
  // initial-state tests under MPI).
  lines[88] = "4  readgrid";
  AddGrid("max_ponding_storage");
  // ASSERT stops the test when the set-up fails, so the checks below never read a half-built
  // model. The console text then shows the reason.
  ASSERT_EQ(Build(lines), 0) << Console();
  ASSERT_TRUE(model_->IsActive());
  const UnsaturatedZoneParameters& p = model_->GetParameters();
  EXPECT_EQ(p.method, 3);
  EXPECT_EQ(p.surfaceWaterInteraction, 1);
  EXPECT_EQ(p.pond_use, 1);
  EXPECT_EQ(p.clayKSat, 2.5e-9);
  EXPECT_EQ(p.ini_gw_level, 2);
  EXPECT_EQ(p.statistics[kStatGWSTAND].name, "gwstand.stat");
  EXPECT_EQ(p.statistics[kStatGWSTAND].code, 2003);
  EXPECT_EQ(p.statistics[kStatINFILT].name, "infilt.stat");
  EXPECT_EQ(p.statistics[kStatSUBSTEPS].name, "substeps.stat");
  EXPECT_EQ(p.grids[kGridSB05].name, "grid0.asc");
  EXPECT_EQ(p.grids[kGridIRRIG].name, "irrig.asc");
  EXPECT_EQ(p.grids[kGridIRRIG].code, 1001);
  EXPECT_EQ(p.grids[kGridSUBSTEPS].name, "substeps.asc");
  EXPECT_EQ(p.controlRow, 2);
  EXPECT_EQ(p.controlColumn, 3);
  EXPECT_TRUE(model_->HasControlPoint());
  EXPECT_EQ(p.pointFiles[kPointQbottom], Path("out/qbot.txt"));
  EXPECT_EQ(p.pointFiles[kPointInterflow], Path("out/qi.txt"));
  EXPECT_EQ(p.dParameterMinStep, 30);
  EXPECT_EQ(model_->readGridFlag, 4);
  EXPECT_STREQ(model_->GetStateFileName(), "storage.ftz_0");
  EXPECT_EQ(model_->GetSubbasins().count, 8);
  EXPECT_EQ(model_->GetSubbasins().largestCode, 8);
  // The control file must be released after a successful set-up too; the bad-input tests check the
  // same after a failure.
  EXPECT_EQ(model_->controlFile, nullptr);
  EXPECT_THAT(Console(), HasSubstr("file unsatzon, compiled at "));
  // The band with its halo rows stays inside the grid of one process.
  EXPECT_EQ(model_->GetFirstBandRow(), 1);
  // The test grid has two rows and five columns, the limits that the messages for a bad control
  // point name. One process therefore owns rows 1 to 2.
  EXPECT_EQ(model_->GetLastBandRow(), 2);
}

// A plain name such as "out/qbot.txt" comes back in the form Path() gives it, as the first test
// checks. Names with a drive letter or two leading backslashes must come back exactly as written.
// The second literal stands for \\server\hhyd.txt, as each backslash is doubled in the source.
TEST_F(UnsaturatedZoneSetup, PointFileWithADrivePrefixKeepsItsName) {
  auto lines = ModelSectionLines();
  lines[76] = "C:/run/theta.txt";
  lines[77] = "\\\\server\\hhyd.txt";
  ASSERT_EQ(Build(lines), 0) << Console();
  EXPECT_EQ(model_->GetParameters().pointFiles[kPointTheta], "C:/run/theta.txt");
  EXPECT_EQ(model_->GetParameters().pointFiles[kPointHhyd], "\\\\server\\hhyd.txt");
}

// Row 0 alone switches the control point off. In "0 5" the column would be valid, since 5 is the
// last one, and still no point is set. Row 0 must therefore escape the range check that ends the
// set-up for rows -1 and 3.
TEST_F(UnsaturatedZoneSetup, ControlPointRowZeroMeansNone) {
  for (const char* point : {"0 0", "0 5"}) {
    SCOPED_TRACE(point);
    auto lines = ModelSectionLines();
    lines[74] = point;
    ASSERT_EQ(Build(lines), 0) << Console();
    EXPECT_FALSE(model_->HasControlPoint());
  }
}

// A long name is kept whole and gets the process number appended in full.
TEST_F(UnsaturatedZoneSetup, LongStorageFileNameIsNotCut) {
  auto lines = ModelSectionLines();
  // With the suffix "_0" the result has 3002 characters, so a fixed buffer of a common path length
  // would show up as a cut name or a lost suffix.
  const std::string name(3000, 's');
  lines[89] = name;
  ASSERT_EQ(Build(lines), 0) << Console();
  EXPECT_EQ(std::string(model_->GetStateFileName()), name + "_0");
}

// ---- the grouped sub-basin table ----

struct TableCase {
  // Names the case in the printed parameter, so each entry of kTableCases needs its own.
  const char* name;
  // The text must end with a line break, because the "readgrid" line is appended directly after
  // it.
  std::string table;  // lines 81..87
  // Expected values after conversion: minutes for the two storage constants, reciprocals for
  // kelsqlat. Entry 0 belongs to index 1. Each vector needs eight entries, since the check reads
  // expected[0] to expected[7] without testing the length.
  std::vector<double> directRunoffStorage, interflowStorage, density, kelsqlat, maxBaseflow,
      snow;  // indices 1..8
};

// GoogleTest finds this overload through the namespace of TableCase and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const TableCase& c, std::ostream* os) {
  *os << c.name;
}

class SubbasinTable : public UnsaturatedZoneTest,
                      public ::testing::WithParamInterface<TableCase> {};

// The case is spliced in as text and not through the line map, because a table may take more than
// seven lines: "CodesOverSeveralLines" needs ten. There the codes 1, 4, 6 and 8 with kelsqd 1, 2,
// 3 and 4 h give 60 min for indices 1 to 3, 120 for 4 and 5, 180 for 6 and 7, and 240 for 8.
TEST_P(SubbasinTable, CodesLineGivesTheValuesOfEveryIndex) {
  const TableCase& c = GetParam();
  const std::string control = SectionText(ModelSectionLines());
  // Replace lines 81..87 of the section by the case's table.
  const std::size_t from = control.find("1 8  codes");
  const std::size_t to = control.find("0  readgrid");
  ASSERT_EQ(Build(control.substr(0, from) + c.table + control.substr(to)), 0) << Console();
  const SubbasinParameterTable& t = model_->GetSubbasinParameters();
  // A failed ASSERT leaves only this lambda, so the remaining arrays are still compared.
  const auto check = [](const char* what, const std::vector<double>& got,
                        const std::vector<double>& expected) {
    SCOPED_TRACE(what);
    // Nine entries for eight sub-basins, because the arrays are addressed from 1; entry 0 is not
    // compared. The size check also guards the indexing in the loop.
    ASSERT_EQ(got.size(), 9u);
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(got[i], expected[i - 1]) << "index " << i;
  };
  // Every index keeps its own code even where the table lists only two: grouping copies the
  // parameters, not the code.
  check("code", t.code, {1, 2, 3, 4, 5, 6, 7, 8});
  check("kelsqd", t.directRunoffStorageConstant, c.directRunoffStorage);
  check("kelsqi", t.interflowStorageConstant, c.interflowStorage);
  check("density", t.channelNetworkDensity, c.density);
  check("kelsqlat", t.inverseBaseflowRecession, c.kelsqlat);
  check("QB-Red.Faktor", t.maxBaseflow, c.maxBaseflow);
  check("SnowRunoff_fraction", t.snowRunoffFraction, c.snow);
  // The getters hand out the same arrays.
  EXPECT_EQ(model_->GetDirectRunoffStorageConstants(), t.directRunoffStorageConstant.data());
  EXPECT_EQ(model_->GetInterflowStorageConstants(), t.interflowStorageConstant.data());
}

// Hours to minutes: 2 h = 120 min, 1 h = 60 min, 0 and 0.0005 h (below 0.001 h) = 0.06 min;
// kelsqlat: 4 -> 1/4, -1 -> 0, 0 -> +inf.
const TableCase kTableCases[] = {
    {"FirstAndLast",
     "1 8\n2 0.0005\n0 1\n1 3\n-1 4\n0.5 0.7\n0.1 0.2\n",
     {120, 120, 120, 120, 120, 120, 120, 0.06},
     {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 60},
     {1, 1, 1, 1, 1, 1, 1, 3},
     {0, 0, 0, 0, 0, 0, 0, 0.25},
     {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.7},
     {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2}},
    // The first column goes to the smallest code whatever code is listed first.
    {"ThreeAndLast",
     "3 8\n2 0.0005\n0 1\n1 3\n-1 4\n0.5 0.7\n0.1 0.2\n",
     {120, 120, 120, 120, 120, 120, 120, 0.06},
     {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 60},
     {1, 1, 1, 1, 1, 1, 1, 3},
     {0, 0, 0, 0, 0, 0, 0, 0.25},
     {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.7},
     {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.2}},
    {"EveryCode",
     "1 2 3 4 5 6 7 8\n1 2 3 4 5 6 7 0\n0.0005 0.001 1 1 1 1 1 1\n1 2 3 4 5 6 7 8\n"
     "4 -1 0 2 0.5 1 1 1\n1 2 3 4 5 6 7 8\n0 0 0 0 0 0 0 1\n",
     {60, 120, 180, 240, 300, 360, 420, 0.06},
     {0.06, 0.06, 60, 60, 60, 60, 60, 60},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {0.25, 0, kInf, 0.5, 2, 1, 1, 1},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {0, 0, 0, 0, 0, 0, 0, 1}},
    // Codes and values run over several lines; each listed code's values hold up to the
    // next listed code.
    {"CodesOverSeveralLines",
     "1 4\n6\n8  last\n1 2\n3 4\n1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n1 1 1 1\n",
     {60, 60, 60, 120, 120, 180, 180, 240},
     {60, 60, 60, 60, 60, 60, 60, 60},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1}},
};

INSTANTIATE_TEST_SUITE_P(Codes, SubbasinTable, ::testing::ValuesIn(kTableCases), CaseName());

// With a "kelsqlat" of 0 the reciprocal is +inf; scaled by a depth of 0 it gives 0, so
// exp(-product) is 1 (full maximum baseflow) at the surface and 0 below.
TEST(InverseRecession, ZeroTimesInfinityIsZero) {
  // Under IEEE rules 0 times infinity is NaN, which would spread through exp into the baseflow.
  // The scaling must therefore treat this product separately, and the second check pins that down.
  const double inverse = InverseBaseflowRecession(0);
  EXPECT_EQ(inverse, kInf);
  EXPECT_EQ(ScaleByInverseRecession(inverse, 0), 0);
  EXPECT_EQ(std::exp(-ScaleByInverseRecession(inverse, 0)), 1);
  // Just below the surface the product is infinite, and exp of minus infinity is exactly 0, so no
  // tolerance is needed.
  EXPECT_EQ(std::exp(-ScaleByInverseRecession(inverse, 0.5)), 0);
  EXPECT_EQ(ScaleByInverseRecession(InverseBaseflowRecession(4), 2), 0.5);  // 2 / 4
  // An input of -1 gives a reciprocal of 0, so the product stays 0 at depth 3 as well and there is
  // no decrease with depth.
  EXPECT_EQ(ScaleByInverseRecession(InverseBaseflowRecession(-1), 3), 0);
}

// ---- bad input ----

// The label of each single value line (its message names it).
const std::map<int, std::string>& SingleValueLabels() {
  // Built once on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::map<int, std::string> labels = [] {
    std::map<int, std::string> l = {
        {3, " methode of "},
        {4, " surface water interaction parameter of "},
        {5, " pond parameter of "},
        {6, " drainage parameter of "},
        {7, " clay parameter "},
        {8, " k_sat. for clay  "},
        {9, " ini_gw_level  "},
        {74, "control_row/column for control point in "},
        {75, "Name of the Qbottom-file in "},
        {76, "Name of the Theta-file in "},
        {77, "Name of the hhyd-file in "},
        {78, "Name of the Otherdata file in "},
        {79, "Name of the etr-detail file in "},
        {80, "Name of the interflow file in "},
        {88, "read control parameter for storage grids for "},
        {89, "name of the storage content file "},
        {90, "minimum dynamic time step in secounds "},
        {92, "name of SUBSTEPS-Grids for "},
        {93, "Writegrid SUBSTEPS-Grid in   "},
    };
    // One row per output grid, in the order of the section: the label of the name line, then that
    // of the write code line. Swapping two rows would assign their labels to the wrong lines.
    const char* grids[][2] = {
        {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
        {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
        {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
        {"name of the Theta_stacks in ", "Writecode Theta in "},
        {"name of the hh-stacks in ", "Writecode hh in "},
        {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
        {"name of the q_unten-stacks in ", "Writecode qunten in "},
        {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
        {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
        {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
        {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
        {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
        {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
        {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
        {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
        {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
        {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
        {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
        {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
        {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
        {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
        {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
        {"name of MACROPORE-Infiltration-Grids for ",
         "Writegrid MACROPORE-Infiltration-Grid in   "},
        {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "},
    };
    for (int i = 0; i < 24; ++i) {
      l[26 + 2 * i] = grids[i][0];
      l[27 + 2 * i] = grids[i][1];
    }
    return l;
  }();
  return labels;
}

const char* const kPairLabels[] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in ",
};

// Builds the whole message for a line that cannot be read. The section name and "not found!" stand
// together without a blank in the expected text.
std::string ControlError(const std::string& label) {
  return "error in control file, " + label + "; unsatzon_modelnot found!";
}

// A number line that gives no number: the "--> In ." entry, the word found, the label.
// A name line can only fail where the file ends.
TEST_F(UnsaturatedZoneSetup, UnreadableSingleValueEndsWith17AndTheLineLabel) {
  for (const auto& [number, label] : SingleValueLabels()) {
    if (number == 74) continue;  // a pair of ints, below
    SCOPED_TRACE("line " + std::to_string(number) + ":" + label);
    // Emptied for each line, since the text of an earlier round could otherwise satisfy the
    // searches below.
    console_.str("");
    auto lines = WithMethod3(ModelSectionLines());
    // Within 26 to 72 the even lines are names and the odd ones write codes. Any word is a valid
    // name, so spoiling the text of such a line would not make it fail.
    const bool nameLine = number == 89 || number == 92 || (number >= 75 && number <= 80) ||
                          (number >= 26 && number <= 72 && number % 2 == 0);
    std::string control;
    // All later lines go too; with only this one removed, the next line would be taken as the name
    // and the error would appear elsewhere or not at all.
    if (nameLine) {
      // The file ends before the line.
      for (auto it = lines.lower_bound(number); it != lines.end();) it = lines.erase(it);
      control = SectionText(lines);
    } else {
      // The line number is part of the bad word, so finding it on the console shows that the
      // reader stopped at this very line.
      lines[number] = "x" + std::to_string(number) + "  not a number";
      control = SectionText(lines);
    }
    EXPECT_EQ(Build(control), exit_codes::kControlFileKey);
    EXPECT_THAT(Console(), HasSubstr("--> In .\n  Next line in Hydmo control file: "));
    if (!nameLine) {
      EXPECT_THAT(Console(), HasSubstr("x" + std::to_string(number)));
    }
    ExpectFatal(ControlError(label));
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

// A pair must be complete on its own line. The following lines are left in place here, so the test
// would fail if the reader took the second value from the next line.
TEST_F(UnsaturatedZoneSetup, PairWithOneValueEndsWith17AndTheLineLabel) {
  std::map<int, std::string> pairs;
  for (int i = 0; i < 16; ++i) pairs[10 + i] = kPairLabels[i];
  pairs[91] = "name of the SUBSTEPSstatfiles in ";
  pairs[74] = "control_row/column for control point in ";
  for (const auto& [number, label] : pairs) {
    SCOPED_TRACE("line " + std::to_string(number));
    console_.str("");
    auto lines = WithMethod3(ModelSectionLines());
    lines[number] = number == 74 ? "5" : "alone.stat";
    EXPECT_EQ(Build(lines), exit_codes::kControlFileKey);
    ExpectFatal(ControlError(label));
    // Unlike a single value, an incomplete pair leaves no "--> In ." entry on the console.
    EXPECT_THAT(Console(), Not(HasSubstr("--> In .")));
  }
}

// One broken set-up with the exit code and message it must give. The message is searched for as a
// part of the console text, so a case may give only the words that tell it from the others.
struct BadInput {
  const char* name;
  // An empty text drops the later lines as well, so the section ends just before that line.
  std::map<int, std::string> changes;  // line number -> text; "" removes the line
  int code;
  std::string message;
};

TEST_F(UnsaturatedZoneSetup, BadLinesEndWithTheirCodeAndMessage) {
  const std::string control = "(from " + c_.controlFileName + ")";
  const BadInput cases[] = {
      {"RowBelowZero",
       {{74, "-1 2"}},
       8,
       "in modul unsatzon_model:\nrow index (-1) for output-cell must be between 1 and 2 "
       "(Input as row col) or 0 0 "},
      {"RowAfterLast",
       {{74, "3 2"}},
       8,
       "row index (3) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
      {"ColumnAfterLast",
       {{74, "1 6"}},
       9,
       "in modul unsatzon_model:\ncolumn index (6) for output-cell must be between 1 and 5 "
       "(Input as row col) "},
      // The row is checked before the column and both before the method.
      {"RowBeforeColumnBeforeMethod", {{3, "1"}, {74, "3 9"}}, 8, "row index (3)"},
      {"Method1",
       {{3, "1"}},
       91,
       "in modul unsatzon_model:\ninvalid method (1)\npossible values are:\n 2 for "
       "Finite Differences with fixed timestep\n 3 for Finite Differences with dynamically "
       "calculated timestep\n"},
      // The method is checked only after line 80, before the sub-basin table.
      {"Method1WithABrokenLine80",
       {{3, "1"}, {80, ""}},
       17,
       ControlError("Name of the interflow file in ")},
      {"Method1WithABrokenTable", {{3, "1"}, {81, "x"}}, 91, "invalid method (1)"},
      {"CodeUnreadable",
       {{81, "x 8"}},
       10,
       "\n-----------------error------------\nerror reading code[0] for unsatzon_model" +
           kGroupHelp},
      {"CodeUnreadableAfterOne", {{81, "1 x"}}, 10, "error reading code[1] for unsatzon_model"},
      {"CodeZero",
       {{81, "0 8"}},
       10,
       "\n-----------------error------------\nerror! there is no code 0 " + control +
           " for a subbasin in unsatzon_model" + kGroupHelp},
      {"CodeAboveLargest", {{81, "1 9"}}, 10, "error! there is no code 9 " + control},
      {"CodeRepeated",
       {{81, "1 3 3 8"}},
       10,
       "\n-----------------error------------\nerror! subbasin code 3 " + control +
           " follows code 3 in unsatzon_model: the codes must be listed in ascending order" +
           kGroupHelp},
      {"CodeFalling",
       {{81, "1 5 3 8"}},
       10,
       "error! subbasin code 3 " + control + " follows code 5"},
      {"KelsqdUnreadable",
       {{82, "2 x"}},
       10,
       "\n-----------------error------------\nerror reading kelsqd[8] for unsatzon_model" +
           kGroupHelp},
      {"KelsqiUnreadable", {{83, "x 1"}}, 10, "error reading kelsqi[1] for unsatzon_model"},
      {"DensityUnreadable",
       {{84, "1"}, {85, "x"}},
       10,
       "error reading channel network density[8] for unsatzon_model"},
      {"KelsqlatUnreadable", {{85, "x"}}, 10, "error reading kelsqlat[1] for unsatzon_model"},
      {"QBUnreadable",
       {{86, "0.5 x"}},
       10,
       "error reading QB-Red.Faktor[8] for unsatzon_model" + kGroupHelp + "\n"},
      {"SnowRunoffUnreadable",
       {{87, "x"}},
       10,
       "error reading SnowRunoff_fraction[1] for unsatzon_model"},
      {"IniGwLevelZero",
       {{9, "0"}},
       17,
       "error in control file, ini_gw_level = 0 must be greater than 0; unsatzon_model"},
      {"IniGwLevelNegative", {{9, "-2"}}, 17, "ini_gw_level = -2 must be greater than 0"},
  };
  // Each case starts from fresh lines and an empty console, so no change or message carries over
  // to the next.
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    auto lines = ModelSectionLines();
    for (const auto& [number, text] : c.changes) {
      if (text.empty())
        for (auto it = lines.lower_bound(number); it != lines.end();) it = lines.erase(it);
      else
        lines[number] = text;
    }
    EXPECT_EQ(Build(lines), c.code);
    EXPECT_THAT(Console(), HasSubstr(c.message));
    EXPECT_EQ(model_->controlFile, nullptr);
  }
}

// Code 6 lies between 1 and the largest code 8, so a check of the range alone would accept it. A
// listed code must really occur in the zone grid, which is why the cell is changed before the
// build.
TEST_F(UnsaturatedZoneSetup, CodeAbsentFromTheZoneGridEndsWith10) {
  zones_[2][2] = -9999;  // sub-basin 6 has no cell
  auto lines = ModelSectionLines();
  lines[81] = "1 6 8";
  EXPECT_EQ(Build(lines), 10);
  ExpectFatal("\n-----------------error------------\nerror! there is no code 6 (from " +
              c_.controlFileName + ") for a subbasin in unsatzon_model" + kGroupHelp);
}

TEST_F(UnsaturatedZoneSetup, ShortestDynamicStepMustBePositiveWithMethod3) {
  auto lines = WithMethod3(ModelSectionLines());
  // The bound itself is tested: 0 reads as a valid number but must be refused, because the step
  // has to be greater than 0.
  lines[90] = "0  minimum step";
  EXPECT_EQ(Build(lines), 17);
  ExpectFatal(
      "error in control file, minimum dynamic time step in secounds (dParameterMinStep) = 0 must "
      "be greater than 0; unsatzon_model");
  // Method 2 does not read it.
  lines = ModelSectionLines();
  EXPECT_EQ(Build(lines), 0) << Console();
}

// The search for the section runs to the end of the file, so the message names "(EOF)" where the
// errors for single lines name the section.
TEST_F(UnsaturatedZoneSetup, MissingSectionEndsWith17) {
  EXPECT_EQ(Build("[other]\n1\n"), 17);
  ExpectFatal("error in control file, [unsatzon_model]; (EOF)not found!");
}

}  // namespace
}  // namespace hydmo::test
