// Set-up of reservoirs and lakes: the element's keys, the lake cells and their level/volume
// table, the flat lake surface, and the reservoir and "W_V_Table_NN.dat" files.
#include "routing/reservoir.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "reservoir_fixture.h"

namespace hydmo::test {
namespace {

constexpr const char* kBalanceHeader =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]"
    "\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]"
    "\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]"
    "\tErr[mm]\tErr[m3s]";

// The default six-significant-digit form of a text stream.
std::string StreamForm(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

class ReservoirSetUpTest : public ReservoirTest {
 protected:
  // Reads only the element's keys of the first "SP" in description.
  void ReadElement(Reservoir& reservoir, const std::string& description, int dt = 60) {
    reservoir.Init(Settings(dt));
    std::istringstream stream(description);
    const int code = ReadElementCode(stream, "SP");
    reservoir.ReadParameters(code, stream);
  }
};

TEST_F(ReservoirSetUpTest, ElementKeys) {
  SetTracers(2);
  struct Case {
    const char* name;
    std::string description;
    std::string path;
    double volume, c1, c2, dTmin;
    int runningAverage;
  };
  const Case cases[] = {
      {"AllKeys",
       "TG 1 = 10 1 SP 4 (lake) file = res4.txt V0 = 5000 C0 = 1 2 3 4 5 6 7 8 9 dTmin = 30 "
       "UseRunningAvg = 24",
       TempDir() + "res4.txt", 5000, 1, 2, 30, 24},
      {"Defaults", "SP 4 file = res4.txt V0 = 5e3 C0 = 1 2 3 4 5 6 7 8 9", TempDir() + "res4.txt",
       5000, 1, 2, 60, 0},
      {"MissingConcentrationsAreZero", "SP 4 file = a V0 = 1; C0 = 7", TempDir() + "a", 1, 7, 0, 60,
       0},
      {"AbsolutePath", "SP 4 file = /data/res.txt V0 = 1 C0 = 0", "/data/res.txt", 1, 0, 0, 60, 0},
      {"DrivePath", "SP 4 file = C:\\data\\res.txt V0 = 1 C0 = 0", "C:\\data\\res.txt", 1, 0, 0, 60,
       0},
      // A number ends at a blank, at ";", ",", "(", ")" or "}" of the element's syntax.
      {"NumbersEndAtTheSyntax", "SP 4 file = a V0 = 2.5e6, C0 = 1 2; dTmin = 30)", TempDir() + "a",
       2.5e6, 1, 2, 30, 0},
      // The lines of a description are joined without a separator.
      {"NumberBeforeTheNextLinesKeyword", "SP 4 file = a V0 = 1 C0 = 1 2AL 5 = intern",
       TempDir() + "a", 1, 1, 2, 60, 0},
      {"NumbersInBrackets", "SP 4 file = a (V0 = +25E+5) C0 = .5 2. (mg/l) UseRunningAvg = 3}",
       TempDir() + "a", 2.5e6, 0.5, 2, 60, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reservoir reservoir;
    ReadElement(reservoir, c.description);
    EXPECT_EQ(reservoir.Code(), 4);
    EXPECT_EQ(reservoir.FilePath(), c.path);
    EXPECT_DOUBLE_EQ(reservoir.Volume(), c.volume);
    EXPECT_DOUBLE_EQ(reservoir.State()[1], c.c1);
    EXPECT_DOUBLE_EQ(reservoir.State()[2], c.c2);
    EXPECT_DOUBLE_EQ(reservoir.SubStepSeconds(), c.dTmin);
    EXPECT_EQ(reservoir.RunningAverageHours(), c.runningAverage);
  }
}

TEST_F(ReservoirSetUpTest, KeysOfOneElementStayInIt) {
  // The second reservoir's dTmin is not the first one's.
  std::istringstream stream(
      "TG 1 = 10 1 SP 1 file = a V0 = 1 C0 = 0 SP 2 file = b V0 = 2 C0 = 0 dTmin = 30");
  Reservoir first, second;
  first.Init(Settings(60));
  second.Init(Settings(60));
  first.ReadParameters(ReadElementCode(stream, "SP"), stream);
  second.ReadParameters(ReadElementCode(stream, "SP"), stream);
  EXPECT_EQ(first.Code(), 1);
  EXPECT_EQ(second.Code(), 2);
  EXPECT_DOUBLE_EQ(first.SubStepSeconds(), 60);
  EXPECT_DOUBLE_EQ(second.SubStepSeconds(), 30);
  EXPECT_DOUBLE_EQ(second.Volume(), 2);
}

TEST_F(ReservoirSetUpTest, ElementFaultsEndWith35) {
  struct Case {
    const char* name;
    std::string description;
    std::string message;
  };
  const Case cases[] = {
      {"NoFile", "SP 4 V0 = 1 C0 = 0", "for reservoir 4: no \"file =\" found!"},
      {"NoV0", "SP 4 file = a C0 = 0", "for reservoir 4: no \"V0 =\" found!"},
      {"NoC0", "SP 4 file = a V0 = 1", "for reservoir 4: no \"C0 =\" found!"},
      {"V0FromTheNextElement", "SP 4 file = a C0 = 0 SP 5 file = b V0 = 5 C0 = 0",
       "for reservoir 4: no \"V0 =\" found!"},
      {"V0NotANumber", "SP 4 file = a V0 = full C0 = 0",
       "for reservoir 4: the value of \"V0 =\" is not a number: \"full\""},
      {"V0Negative", "SP 4 file = a V0 = -5 C0 = 0", "for reservoir 4: \"V0 =\" is negative"},
      {"DTminZero", "SP 4 file = a V0 = 1 C0 = 0 dTmin = 0",
       "for reservoir 4: \"dTmin =\" must be above 0 s"},
      {"RunningAverageNegative", "SP 4 file = a V0 = 1 C0 = 0 UseRunningAvg = -2",
       "for reservoir 4: \"UseRunningAvg =\" must not be negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    Reservoir reservoir;
    EXPECT_EQ(ExitCodeOf([&] { ReadElement(reservoir, c.description); }), 35);
    EXPECT_THAT(Console(), HasSubstr(c.message));
  }
}

// A key's value is one decimal number as a whole. Read up to its first stray character,
// "2,5e6" was a start volume of 2 m3 and "0x10" one of 16 m3; every such text is refused
// with 35 naming the reservoir, the key and the text.
TEST_F(ReservoirSetUpTest, ValueThatIsNotWhollyOneNumberEndsWith35) {
  const char* const numbers[] = {"2,5e6", "1500000abc", "0x10", "nan", "inf", "1e999", "1.5.2"};
  const struct {
    const char* key;      // as the message names it
    std::string element;  // "%s" stands for the value
  } keys[] = {
      {"V0", "SP 4 file = a V0 = %s C0 = 0"},
      {"C0", "SP 4 file = a V0 = 1 C0 = %s 0 0 0 0 0 0 0 0"},
      {"C0", "SP 4 file = a V0 = 1 C0 = 0 0 %s dTmin = 30"},
      {"dTmin", "SP 4 file = a V0 = 1 C0 = 0 dTmin = %s"},
  };
  auto refuses = [&](const std::string& element, const std::string& message) {
    SCOPED_TRACE(element);
    console_.str("");
    Reservoir reservoir;
    EXPECT_EQ(ExitCodeOf([&] { ReadElement(reservoir, element); }), 35);
    EXPECT_THAT(Console(), HasSubstr(message));
  };
  for (const auto& k : keys) {
    for (const char* number : numbers) {
      std::string element = k.element;
      element.replace(element.find("%s"), 2, number);
      // C0 names the value's place in its list: "is not a number (value 3): ".
      refuses(element,
              std::string("for reservoir 4: the value of \"") + k.key + " =\" is not a number");
      EXPECT_THAT(Console(), HasSubstr(std::string(": \"") + number + "\""));
    }
  }
  // Hours are whole.
  for (const char* hours : {"1.5", "24h", "0x10", "3e1", "99999999999"}) {
    refuses(std::string("SP 4 file = a V0 = 1 C0 = 0 UseRunningAvg = ") + hours,
            std::string("for reservoir 4: the value of \"UseRunningAvg =\" is not a whole number "
                        "of hours: \"") +
                hours + "\"");
  }
}

// A lake of code 7 in sub-basin 1 on cells of 10 m; each case draws its cells.
class LakeSetUpTest : public ReservoirTest {
 protected:
  int SetUpLake(LakeDomain& domain, Reservoir& lake, int readGrids = 0,
                const std::string& element = "SP 7 file = lake7.txt V0 = 0 C0 = 0") {
    lake.Init(Settings(60, &domain));
    lake.SetLakeGrids(domain.Grids());
    std::istringstream description(element);
    return ExitCodeOf([&] { SetUpReservoir(lake, description, readGrids != 0); });
  }
};

TEST_F(LakeSetUpTest, LevelVolumeTableOfTheLakeCells) {
  struct Case {
    const char* name;
    std::function<void(LakeDomain&)> draw;
    int code;       // exit code of the set-up
    int size;       // entries of the table
    double top;     // m a.s.l.
    double bottom;  // m a.s.l.
    std::string message;
  };
  const Case cases[] = {
      {"Spans3m",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 3000);
         d.SetLakeCell(1, 2, 7, 1, 101, 2000);
       },
       0, 301, 103, 100, ""},
      {"Spans16_5m",
       [](LakeDomain& d) {
         d.SetLakeCell(2, 2, 7, 1, 100, 16500);
         d.SetLakeCell(3, 3, 7, 1, 110, 6500);
       },
       0, 951, 116.5, 100, ""},
      {"LevelsFiveMillimetresApart",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 1000);
         d.SetLakeCell(1, 2, 7, 1, 100, 1005);
       },
       0, 101, 101.005, 100, ""},  // 1.005 m: 100 entries of 1 cm and the bottom
      {"BelowSeaLevel",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, -10, 2000);
         d.SetLakeCell(1, 2, 7, 1, -9, 1000);
       },
       0, 201, -8, -10, ""},
      {"CellWithoutZoneIsNoLakeCell",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 1000);
         d.SetLakeCell(1, 2, 7, 1, 100, 1000);
         d.SetLakeCell(3, 4, 7, -9999, 200, 0);
       },
       0, 101, 101, 100, ""},
      {"LevelsTwoCentimetresApart",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 101, 0);
         d.SetLakeCell(1, 2, 7, 1, 100, 1020);
       },
       213, 0, 0, 0,
       "\n============== ERROR ====================\nError in initialization for lake 7.All "
       "Cells for a lake must have the same Altitude value for DEM + MAXPOND\nValue at row 1, "
       "col 2 is 100\nbut first value of dhm for this lake was 101\n\n\n"
       "=======================================\n"},
      {"CellInOtherSubbasin",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 1000);
         d.SetLakeCell(2, 1, 7, 2, 100, 1000);
       },
       224, 0, 0, 0,
       " error in routing description or LAKE grid:\n Lake 7 must be located completely within "
       "subbasin 1."},
      {"NoCellCarriesTheCode", [](LakeDomain& d) { d.SetLakeCell(1, 1, 8, 1, 100, 1000); }, 213, 0,
       0, 0, "lake 7: no cell of the grid \"lake_codes\" carries its code"},
      {"NoStorageCapacity",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 0);
         d.SetLakeCell(1, 2, 7, 1, 100, 0);
       },
       213, 0, 0, 0, "lake 7 has no storage capacity"},
      // Depths (mm after the set-up) no lake can have name their grid and cell.
      {"DepthNotANumber",
       [](LakeDomain& d) {
         d.SetLakeCell(1, 1, 7, 1, 100, 1000);
         d.SetLakeCell(1, 2, 7, 1, 100, NAN);
       },
       22, 0, 0, 0,
       "grid max_ponding_storage () holds nan m at row 1, column 2, a cell of lake 7: the depth "
       "of a lake lies within 0 and 2000 m"},
      {"NegativeDepth", [](LakeDomain& d) { d.SetLakeCell(2, 3, 7, 1, 100, -500); }, 22, 0, 0, 0,
       "holds -0.5 m at row 2, column 3, a cell of lake 7"},
      {"DepthBeyondAnyLake", [](LakeDomain& d) { d.SetLakeCell(1, 1, 7, 1, 100, 1e33); }, 22, 0, 0,
       0, "holds 1e+30 m at row 1, column 1, a cell of lake 7"},
      {"InfiniteDepth", [](LakeDomain& d) { d.SetLakeCell(1, 1, 7, 1, 100, HUGE_VAL); }, 22, 0, 0,
       0, "holds inf m at row 1, column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    std::filesystem::remove("W_V_Table_07.dat");
    LakeDomain domain(3, 4, 10);
    c.draw(domain);
    Reservoir lake;
    EXPECT_EQ(SetUpLake(domain, lake), c.code);
    if (c.code != 0) {
      EXPECT_THAT(Console(), HasSubstr(c.message));
      EXPECT_FALSE(std::filesystem::exists("W_V_Table_07.dat"));
      continue;
    }
    const LevelVolumeTable& table = lake.LevelVolume();
    ASSERT_EQ(table.Size(), c.size);
    EXPECT_DOUBLE_EQ(table.levels.front(), c.top);
    EXPECT_DOUBLE_EQ(table.levels.back(), c.bottom);
    EXPECT_EQ(table.volumes.back(), 0);
    EXPECT_TRUE(std::filesystem::exists("W_V_Table_07.dat"));
  }
}

TEST_F(LakeSetUpTest, LevelVolumeFileByteForByte) {
  // Three cells of 100 m² at 100, 100.5 and 101 m, all filled to 101 m.
  LakeDomain domain(2, 3, 10);
  domain.SetLakeCell(1, 1, 7, 1, 100, 1000);
  domain.SetLakeCell(1, 2, 7, 1, 100.5, 500);
  domain.SetLakeCell(2, 3, 7, 1, 101, 0);
  Reservoir lake;
  ASSERT_EQ(SetUpLake(domain, lake), 0);
  // 1 m in 100 entries of 1 cm, then the bottom.
  std::string expected = "waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n";
  for (int i = 0; i < 100; ++i) {
    const double w = 101 - 0.01 * i;
    const double v = 100 * (std::max(w - 100, 0.0) + std::max(w - 100.5, 0.0));
    expected += StreamForm(w) + "\t" + StreamForm(v) + "\n";
  }
  expected += "100\t0\n";
  EXPECT_EQ(ReadFile("W_V_Table_07.dat"), expected);
}

TEST_F(LakeSetUpTest, UnwritableLevelVolumeFileEndsWith225) {
  LakeDomain domain(1, 2, 10);
  domain.SetLakeCell(1, 1, 7, 1, 100, 1000);
  std::filesystem::create_directory("W_V_Table_07.dat");
  Reservoir lake;
  EXPECT_EQ(SetUpLake(domain, lake), 225);
  EXPECT_THAT(Console(), HasSubstr("error opening W_V_Table_07.dat for writing the "
                                   "waterlevel-volume-relation to disk."));
}

// A cone of 1 m cells whose DEM rises 0.1 m per m from 100 m at its centre, filled to 103 m:
// a lake of radius 30 m.
class ConeLakeTest : public LakeSetUpTest {
 protected:
  static constexpr int kSize = 61;
  static constexpr double kSlope = 0.1;
  static constexpr double kTop = 103;
  static double Dem(int r, int c) { return 100 + kSlope * std::hypot(r - 31.0, c - 31.0); }
  void SetUp() override {
    LakeSetUpTest::SetUp();
    SetTracers(1);
    domain_ = std::make_unique<LakeDomain>(kSize, kSize, 1.0, 1);
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c) {
        const double z = Dem(r, c);
        domain_->elevation[r][c] = z;
        if (z <= kTop) domain_->SetLakeCell(r, c, 7, 1, z, (kTop - z) * 1000);
      }
    ASSERT_EQ(SetUpLake(*domain_, lake_), 0);
  }
  // Σ cell² · (W − z)+ over the lake cells.
  double VolumeAt(double w) const {
    double v = 0;
    for (int r = 1; r <= kSize; ++r)
      for (int c = 1; c <= kSize; ++c)
        if (domain_->lakeCodes[r][c] == 7 && w > Dem(r, c)) v += w - Dem(r, c);
    return v;
  }

  std::unique_ptr<LakeDomain> domain_;
  Reservoir lake_;
};

TEST_F(ConeLakeTest, VolumesOfTheCone) {
  const LevelVolumeTable& table = lake_.LevelVolume();
  ASSERT_EQ(table.Size(), 301);  // 3 m in 1 cm steps and the bottom
  for (int i = 0; i < table.Size(); ++i) {
    const double w = table.levels[static_cast<std::size_t>(i)];
    SCOPED_TRACE(w);
    EXPECT_NEAR(table.volumes[static_cast<std::size_t>(i)], VolumeAt(w), 1e-9 * VolumeAt(kTop));
    EXPECT_NEAR(lake_.VolumeToLevel(lake_.LevelToVolume(w)), w, 1e-9);
  }
  // A cone of height H = 3 m and radius H / slope = 30 m holds π · 30² · 3 / 3 m³.
  const double cone = std::numbers::pi * 30 * 30 * 3 / 3;
  EXPECT_NEAR(table.volumes.front(), cone, 0.01 * cone);
  // Beyond the ends along the first and the last segment.
  const double v0 = table.volumes[0], v1 = table.volumes[1];
  EXPECT_NEAR(lake_.LevelToVolume(104), v0 + (104 - kTop) * (v0 - v1) / 0.01, 1e-6 * v0);
  const double vLast = table.volumes[299];
  const double lLast = table.levels[299];
  EXPECT_NEAR(lake_.VolumeToLevel(-100), 100 + (-100 - 0) * (lLast - 100) / vLast, 1e-9);
}

TEST_F(ConeLakeTest, SetLakeVolumeLeavesAFlatSurface) {
  lake_.State()[1] = 3.5;  // the concentration the wet cells take
  // Half-way between the entries of 101.5 and 101.49 m, where no cell lies.
  const LevelVolumeTable& table = lake_.LevelVolume();
  const int wet = lake_.SetLakeVolume((table.volumes[150] + table.volumes[151]) / 2);
  const double w = lake_.Level();
  EXPECT_NEAR(w, 101.495, 1e-3);
  int below = 0;
  for (int r = 1; r <= kSize; ++r)
    for (int c = 1; c <= kSize; ++c) {
      if (domain_->lakeCodes[r][c] != 7) continue;
      const double z = Dem(r, c);
      if (z < w) {
        ++below;
        EXPECT_NEAR(z + domain_->ponding[r][c] / 1000, w, 1e-9);
        EXPECT_EQ(domain_->concentrations[1][r][c], 3.5);
      } else {
        EXPECT_EQ(domain_->ponding[r][c], 0);
        EXPECT_EQ(domain_->concentrations[1][r][c], 0);
      }
    }
  EXPECT_EQ(wet, below);
  double out[2];
  EXPECT_EQ(lake_.ComputeLakeVolume(out), below);
  EXPECT_NEAR(out[0], VolumeAt(w), 1e-9 * VolumeAt(w));
  EXPECT_DOUBLE_EQ(out[1], 3.5);
}

TEST_F(LakeSetUpTest, LakeStartsFromItsPondingStorage) {
  SetTracers(1);
  LakeDomain domain(1, 3, 10, 1);
  domain.SetLakeCell(1, 1, 7, 1, 100, 4000);
  domain.SetLakeCell(1, 2, 7, 1, 100, 4000);
  domain.SetLakeCell(1, 3, 7, 1, 100, 4000);
  // 1 m and 3 m of water at concentrations 2 and 6: 100 + 300 m³ at (200 + 1800) / 400.
  domain.ponding[1][1] = 1000;
  domain.ponding[1][2] = 3000;
  domain.concentrations[1][1][1] = 2;
  domain.concentrations[1][1][2] = 6;
  Reservoir lake;
  ASSERT_EQ(SetUpLake(domain, lake, 1, "SP 7 file = lake7.txt V0 = 999 C0 = 9"), 0);
  EXPECT_NEAR(lake.Volume(), 400, 1e-9);
  EXPECT_NEAR(lake.State()[1], 5, 1e-12);
  // The set-up spreads the water flat: 400 m³ over 300 m² is 1.333 m.
  EXPECT_NEAR(lake.Level(), 100 + 4.0 / 3, 1e-9);
  for (int c = 1; c <= 3; ++c) EXPECT_NEAR(domain.ponding[1][c], 4000.0 / 3, 1e-6);
}

// The start volume "V0" is what the reservoir holds when the run begins: a lake holds no
// more than the top of its level/volume table, another reservoir no more than 1e14 m³ (the
// most a storage content file may give it). A lake that starts from the ponding storage of
// its cells does not use "V0": a WARNING names it when it is not 0.
TEST_F(LakeSetUpTest, StartVolumeWithinWhatTheReservoirHolds) {
  struct Case {
    const char* name;
    bool lake;
    int readGrids;
    const char* v0;
    int code;             // exit code of the set-up
    std::string message;  // FATAL or WARNING; empty: neither
  };
  // Three cells of 100 m² at 100 m, 1 m deep: the table's top holds 300 m³ at 101 m.
  const Case cases[] = {
      {"full lake", true, 0, "300", 0, ""},
      {"above the table", true, 0, "301", 17,
       "for reservoir 7: the start volume \"V0 =\" 301 m3 lies beyond its level/volume "
       "table, whose top holds 300 m3 (at 101 m)"},
      // Six digits showed it as 300, the top it passed.
      {"a hair above the table", true, 0, "300.0000001", 17,
       "for reservoir 7: the start volume \"V0 =\" 300.0000001 m3 lies beyond its level/volume "
       "table, whose top holds 300 m3 (at 101 m)"},
      {"1e12 m3", true, 0, "1e12", 17, "the start volume \"V0 =\" 1e+12 m3 lies beyond"},
      {"1e308 m3", true, 0, "1e308", 17, "the start volume \"V0 =\" 1e+308 m3 lies beyond"},
      {"lake from its cells", true, 1, "1e12", 0,
       "for reservoir 7: \"V0 =\" 1e+12 is not used: the lake starts from the ponding storage "
       "of its cells (readgrid 1 of [lake_model])"},
      {"lake from its cells without V0", true, 1, "0", 0, ""},
      {"plain reservoir", false, 0, "1e14", 0, ""},
      {"plain reservoir above 1e14 m3", false, 0, "1e15", 17,
       "for reservoir 7: the start volume \"V0 =\" 1e+15 m3 lies beyond 1e+14 m3, the most a "
       "reservoir holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.str("");
    LakeDomain domain(1, 3, 10);
    for (int col = 1; col <= 3; ++col) domain.SetLakeCell(1, col, 7, 1, 100, 1000);
    Reservoir reservoir;
    const std::string element = std::string("SP 7 file = lake7.txt V0 = ") + c.v0 + " C0 = 0";
    int code = 0;
    if (c.lake) {
      code = SetUpLake(domain, reservoir, c.readGrids, element);
    } else {
      reservoir.Init(Settings(60));
      std::istringstream description(element);
      code = ExitCodeOf([&] { SetUpReservoir(reservoir, description); });
    }
    EXPECT_EQ(code, c.code);
    if (c.message.empty()) {
      EXPECT_THAT(Console(), ::testing::Not(HasSubstr("V0")));
    } else {
      EXPECT_THAT(Console(), HasSubstr(c.message));
    }
    if (c.code == 0 && !c.message.empty()) {
      EXPECT_THAT(ReadFile(DiagnosticsFileName()), HasSubstr("level=\"2\""));  // a WARNING
    }
    if (c.code == 0 && c.readGrids == 0) {
      EXPECT_EQ(reservoir.Volume(), std::stod(c.v0));
    }
  }
}

TEST_F(ReservoirSetUpTest, PlainReservoirHasNoLevel) {
  Reservoir reservoir;
  ReadElement(reservoir, "SP 4 file = a V0 = 100 C0 = 0");
  EXPECT_EQ(reservoir.SetLakeVolume(100), 0);
  EXPECT_EQ(reservoir.VolumeToLevel(100), 0);
  EXPECT_EQ(reservoir.LevelToVolume(100), 0);
}

class ReservoirFileTest : public ReservoirTest {
 protected:
  // A plain reservoir of 1000 m³ whose rule passes its inflow (its volume is above the table).
  void SetUpPassing(Reservoir& reservoir, int dt, const std::string& path = "res4.txt") {
    reservoir.Init(Settings(dt));
    std::istringstream description("SP 4 file = " + path + " V0 = 1000 C0 = 5 6");
    SetUpReservoir(reservoir, description);
    reservoir.ReadRules(ControlFile("[abstraction_rule_reservoir_4]\n1\n0 0\n"));
  }
  static std::string Header(bool minutes, const std::string& tracers) {
    return std::string("YY\tMM\tDD\tHH") + (minutes ? "\tmm" : "") + kBalanceHeader + tracers;
  }
  // One row as the file holds it.
  static std::string Row(const std::vector<double>& date, const std::vector<double>& values) {
    std::string row;
    char text[64];
    for (std::size_t i = 0; i < date.size(); ++i) {
      std::snprintf(text, sizeof text, i == 0 ? "%2.0lf" : "\t%2.0lf", date[i]);
      row += text;
    }
    for (const double v : values) {
      std::snprintf(text, sizeof text, "\t%lg", v);
      row += text;
    }
    return row + "\n";
  }
};

TEST_F(ReservoirFileTest, HeaderAndRowsByteForByte) {
  struct Case {
    const char* name;
    int dt;
    int tracers;
    bool minutes;
  };
  const Case cases[] = {
      {"Hourly", 60, 0, false}, {"QuarterHourWithTracers", 15, 2, true}, {"Daily", 1440, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetTracers(c.tracers);
    Reservoir reservoir;
    SetUpPassing(reservoir, c.dt);
    const std::string tracerNames = c.tracers == 2 ? "\tta_\ttb_" : "";
    const std::string header = Header(c.minutes, tracerNames);
    EXPECT_EQ(ReadFile("res4.txt"), header + "\nreservoir_4\n" + header + "\n");

    // 2 m³/s in and out over the step: the volume stays 1000 m³; no lake, no depths. The
    // inflow carries the concentrations the reservoir holds.
    const double ts = 60.0 * c.dt;
    const double water[2] = {0, 0};
    const double first[2] = {0, 5};
    const double second[2] = {0, 6};
    const double* flowTable[3] = {water, first, second};
    std::string rows;
    for (int step = 0; step < 2; ++step) {
      const int minute = c.minutes ? 15 * step : 0;
      reservoir.RunTimeStep(c.dt, 0, 0, nullptr, flowTable, 2, nullptr, 0, 2021, 3, 5, 7, minute);
      EXPECT_EQ(reservoir.BufferOutputRow(2021, 3, 5, 7, minute), 0);
      std::vector<double> date = {2021, 3, 5, 7};
      if (c.minutes) date.push_back(minute);
      std::vector<double> values = {0, 0, 1000, 2 * ts, 0, 2, 2 * ts, 0, 2};
      values.resize(30, 0.0);
      if (c.tracers == 2) values.insert(values.end(), {5, 6});
      rows += Row(date, values);
    }
    reservoir.FlushBuffers(0);  // a flag of 0 writes nothing
    EXPECT_EQ(ReadFile("res4.txt"), header + "\nreservoir_4\n" + header + "\n");
    reservoir.FlushBuffers(1);
    EXPECT_EQ(ReadFile("res4.txt"), header + "\nreservoir_4\n" + header + "\n" + rows);
    EXPECT_THAT(Console(), HasSubstr("flushing to disk: " + TempDir() +
                                     "res4.txt (2097152 "
                                     "buffersize)"));
  }
}

TEST_F(ReservoirFileTest, BufferHoldsAboutTwoMebibytes) {
  struct Case {
    int tracers;
    int rows;
  };
  const Case cases[] = {{0, 7489}, {2, 7084}};  // 2097152 / 280 and 2097152 / 296
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracers);
    SetTracers(c.tracers);
    Reservoir reservoir;
    SetUpPassing(reservoir, 60);
    EXPECT_EQ(reservoir.RowCapacity(), c.rows);
  }
  // A full buffer is written before the next row.
  SetTracers(0);
  Reservoir reservoir;
  SetUpPassing(reservoir, 60);
  for (int i = 0; i <= 7489; ++i) reservoir.BufferOutputRow(2021, 1, 1, 0, 0);
  EXPECT_EQ(ReadLines("res4.txt").size(), 3u + 7489u);
  reservoir.FlushBuffers(1);
  EXPECT_EQ(ReadLines("res4.txt").size(), 3u + 7490u);
}

TEST_F(ReservoirFileTest, FileFaults) {
  Reservoir reservoir;
  reservoir.Init(Settings(60));
  std::istringstream description("SP 4 file = missing_dir/res4.txt V0 = 1 C0 = 0");
  EXPECT_EQ(ExitCodeOf([&] { SetUpReservoir(reservoir, description); }), 37);
  EXPECT_THAT(Console(),
              HasSubstr("error opening " + TempDir() + "missing_dir/res4.txt for reservoir 4"));

  // Rows that cannot be appended end the run with 65.
  console_.str("");
  Reservoir second;
  SetUpPassing(second, 60, "res5.txt");
  second.BufferOutputRow(2021, 1, 1, 0, 0);
  std::filesystem::remove(Path("res5.txt"));
  std::filesystem::create_directory(Path("res5.txt"));
  EXPECT_EQ(ExitCodeOf([&] { second.FlushBuffers(1); }), 65);
  EXPECT_THAT(Console(), HasSubstr("error opening reservoir file " + TempDir() + "res5.txt"));
}

}  // namespace
}  // namespace hydmo::test
