// The level bands of a lake's level/volume table and the interpolation in it.
#include "routing/level_volume_table.h"

#include <gtest/gtest.h>

#include <string>

namespace hydmo {
namespace {

TEST(LevelVolumeTableTest, BandsOfTheRange) {
  struct Case {
    const char* name;
    double range;  // m
    int fine, medium, coarse;
  };
  const Case cases[] = {
      {"Exactly3m", 3, 300, 0, 0},               // 3 m in 1 cm steps
      {"Exactly16_5m", 16.5, 400, 500, 50},      // 4 m, 10 m, then 2.5 m in 5 cm steps
      {"HalfACentimetre", 0.005, 1, 0, 0},       // at least one fine entry
      {"FourAndAHalf", 4.5, 400, 25, 0},         // 0.5 m in 2 cm steps
      {"CoarseRoundedUp", 14.51, 400, 500, 11},  // 0.51 m: 10.2 entries of 5 cm, rounded up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelBands bands = LevelBandsOf(c.range);
    EXPECT_EQ(bands.fine, c.fine);
    EXPECT_EQ(bands.medium, c.medium);
    EXPECT_EQ(bands.coarse, c.coarse);
    EXPECT_EQ(bands.Size(), c.fine + c.medium + c.coarse + 1);
  }
}

TEST(LevelVolumeTableTest, InterpolatesAndExtrapolatesLinearly) {
  LevelVolumeTable table;
  table.levels = {103, 102, 101, 100};
  table.volumes = {600, 300, 100, 0};
  struct Case {
    double volume, level;
  };
  const Case cases[] = {
      {600, 103},  {450, 102.5}, {300, 102}, {200, 101.5}, {100, 101},
      {50, 100.5}, {0, 100},     {900, 104},  // above the top along the first segment: 300 m³ per m
      {-100, 99},                             // below 0 along the last segment: 100 m³ per m
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.volume));
    EXPECT_DOUBLE_EQ(table.VolumeToLevel(c.volume), c.level);
    EXPECT_DOUBLE_EQ(table.LevelToVolume(c.level), c.volume);
  }
}

TEST(LevelVolumeTableTest, TextOfTheFile) {
  LevelVolumeTable table;
  table.levels = {101.25, 100.123456789, 100};
  table.volumes = {1234567, 0.5, 0};
  EXPECT_EQ(table.Text(7),
            "waterlevel-volume-table lake 7\nLevel[m a.s.l.]\tVolume[m^3]\n"
            "101.25\t1.23457e+06\n100.123\t0.5\n100\t0\n");
}

}  // namespace
}  // namespace hydmo
