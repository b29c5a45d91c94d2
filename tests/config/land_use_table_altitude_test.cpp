// Review findings on the land-use lookups and the parameter tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "config/land_use_table.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "test_util.h"

namespace hydmo {
namespace {

int ExitCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ExitCode& e) {
    return e.code;
  }
  return 0;
}

class LandUseAltitude : public ::testing::Test {
 protected:
  LandUseRecord ReadOne(const std::string& entry) {
    std::istringstream section("1\n" + entry);
    LandUseRecord* table = ReadLandUseEntries(diag, section, 2);
    LandUseRecord record = table[1];
    LandUseTableRelease(table);
    return record;
  }

  std::ostringstream console;
  DiagnosticsStream diag{test::TestPath("landuse_altitude.xml"), 4, 0, 1, &console};
};

// The shifted fix point is a day of the year: the message shows it as a whole number,
// however far the elevation has pushed it.
TEST_F(LandUseAltitude, AltitudeMessageShowsTheShiftedDayAsAWholeNumber) {
  LandUseRecord r = ReadOne(
      "9 field { method = VariableDayCount;\n"
      "  RootDist = 1; TReduWet = 0.9; HReduDry = 3; JulDays = 100, 200;\n"
      "  Albedo = 0.1, 0.1; rsc = 50, 70; LAI = 1, 3; Z0 = 0.1, 0.1; VCF = 1, 1;\n"
      "  RootDepth = 0.5, 1.5; AltDep = 1, 0;\n}\n");
  struct Case {
    double elevation;
    std::string day;
  } cases[] = {{1400, "1100"}, {2000400, "2000100"}, {-1999600, "-1999900"}};
  for (const Case& c : cases) {
    console.str("");
    EXPECT_EQ(ExitCodeOf([&] { r.GetLAIAtDay(diag, 150, c.elevation, 1, 1, 1); }),
              exit_codes::kAltitudeCorrection);
    EXPECT_NE(console.str().find("altitude correction resulted in a Julian day of " + c.day +
                                 " for fix point 1 (JD should be between 1 and 366)"),
              std::string::npos)
        << console.str();
  }
}

}  // namespace
}  // namespace hydmo
