// Land-use table: one LandUseRecord per land-use class with its resistances,
// albedo, leaf area index, roughness, vegetation cover and root depth at fix
// points of the year, and the parameters of the dynamic phenology, silting-up,
// surface routing and frozen soil.
//
// Entry points
//   LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::FILE* file, int tableLevel)
//   LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::istream& section,
//                                     int tableLevel)
//     The file or stream stands just after the "[landuse_table]" header line (the caller
//     found it with ModelComponent::SeekSection, required). Reads the entry count and the
//     entries; returns a new array of count + 1 records. Entry 0 holds the count in its
//     code field and the global vegetation reset and write days. Release it with
//     LandUseTableRelease. Fatal errors are written to `diag` and thrown as ExitCode 17
//     (count unreadable) or 29.
//   void LandUseTableRelease(LandUseRecord*& table)
//   record.InitDynamicStart(day, month, year): for every record 1..n with the start date
//     of the run.
//
// Lookups: every getter and day-dependent lookup is const and keeps its working values
// (the shifted fix points, the month lengths) on the stack, so the threads of a cell loop
// may call them on one record at the same time. A lookup that ends the run writes its
// FATAL entry inside the critical section "hydmo_diagnostics" and throws an ExitCode;
// callers inside a parallel region must carry that code out of the region themselves.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <istream>
#include <string>
#include <vector>

#include "core/grid_allocator.h"
#include "core/text_lines.h"

namespace hydmo {

class DiagnosticsStream;

// Linear interpolation through (x1, y1) and (x2, y2) at x; y1 when x1 = x2. Outside
// [x1, x2] it extrapolates.
double InterpolateBetweenFixPoints(double x1, double y1, double x2, double y2, double x);

// The bits of UsesInternalParameter: which parameter a land-use entry takes from the
// table rather than from its grid.
namespace internal_parameter_bits {
inline constexpr int kAlbedoBit = 1;
inline constexpr int kSoilEvaporationBit = 2;
inline constexpr int kCanopyResistanceBit = 4;
inline constexpr int kInterceptionResistanceBit = 8;
inline constexpr int kLeafAreaIndexBit = 16;
inline constexpr int kVegetationCoverBit = 32;
inline constexpr int kRootDepthBit = 64;
inline constexpr int kRoughnessLengthBit = 128;
}  // namespace internal_parameter_bits

class LandUseRecord {
 public:
  enum Method : int {
    kOneLine = 1,
    kVariableDayCount = 2,
    kDynamicPhenology1 = 3,
    kDynamicPhenology2 = 4,
    kDynamicPhenology3 = 5,
    kDynamicPhenology4 = 6,
  };
  // Value of a lookup on a record without fix points (entry 0 of the table).
  static constexpr double kNoValue = -9999.0;

  LandUseRecord() = default;
  explicit LandUseRecord(int code) : code_(code) {}

  // ---- readers ----
  // One block entry: code, name, "{", "method = <keyword>;", key statements, "}".
  void ReadBlock(DiagnosticsStream& diag, const std::string& text, const std::string& keyword);
  // One entry of the one-line form; tableLevel 2 reads RootDist and HReduDry as well.
  void ReadOldLine(DiagnosticsStream& diag, const std::string& line, int tableLevel);
  // List readers of ReadBlock. `body` is the text from the opening brace on.
  void ReadJulDaysTables(DiagnosticsStream& diag, const std::string& body);
  // Reads the count numbers of the key's value into list[1..count], list[0] = list[count].
  // Returns 0 when the key is absent, 1 when read, -1 when the value is malformed or holds an
  // item that is not wholly one finite number (an item that only begins like one is handed
  // out in refused), -2 when it holds another number of items than count (their number in
  // found); the list is left unchanged unless read.
  static int ReadFixPointValues(const std::string& body, const std::string& key,
                                std::vector<double>& list, int count,
                                std::string* refused = nullptr, int* found = nullptr);
  void ReadSoilTillage(DiagnosticsStream& diag, const std::string& body);

  // ---- getters and setters of the stored keys ----
  int GetCode() const { return code_; }
  void SetCode(int code) { code_ = code; }
  const std::string& GetName() const { return name_; }
  int GetMethod() const { return method_; }
  int GetFixPointCount() const { return count_; }
  double GetRootDist() const { return rootDist_; }
  double GetHReduDry() const { return hReduDry_; }
  double GetTReduWet() const { return tReduWet_; }
  double GetLimitReduWet() const { return limitReduWet_; }
  double GetETPHamonFactor() const { return etpHamonFactor_; }
  double GetIntercepCap() const { return intercepCap_; }
  double GetStressFactorDynPhen() const { return stressFactorDynPhen_; }
  double GetFStar() const { return fStar_; }
  int GetJDReset_TStart() const { return jdResetTStart_; }
  int GetMaxStartJDforDP1() const { return maxStartJDforDP1_; }
  int GetDP1_t1_dorm() const { return dp1T1Dorm_; }
  double GetDP1_T_Bf() const { return dp1TBf_; }
  int GetDP2_t0_dorm() const { return dp2T0Dorm_; }
  int GetDP2_t1_dorm() const { return dp2T1Dorm_; }
  double GetDP2_T_Bf() const { return dp2TBf_; }
  double GetDP2_T_Bc() const { return dp2TBc_; }
  double GetDP2_Par_a() const { return dp2ParA_; }
  double GetDP2_Par_b() const { return dp2ParB_; }
  double GetDP2_Offset_1() const { return dp2Offset1_; }
  double GetDP2_Offset_2() const { return dp2Offset2_; }
  int GetDP4_t0_dorm() const { return dp4T0Dorm_; }
  int GetDP4_t1_dorm() const { return dp4T1Dorm_; }
  double GetDP4_T0() const { return dp4T0_; }
  double GetDP4_T1() const { return dp4T1_; }
  double GetDP4_Par_a() const { return dp4ParA_; }
  double GetDP4_Par_b() const { return dp4ParB_; }
  double GetDP4_T_xylstop() const { return dp4TXylstop_; }
  int GetDP4_t_xs1() const { return dp4TXs1_; }
  int GetDP4_SPSLF() const { return dp4SPSLF_; }
  int GetStartVegetationPeriod() const { return startVegetationPeriod_; }
  int GetStopVegetationPeriod() const { return stopVegetationPeriod_; }
  int GetJDVegetationReset() const { return jdVegetationReset_; }
  void SetJDVegetationReset(int day) { jdVegetationReset_ = day; }
  int GetJDVegetationWrite() const { return jdVegetationWrite_; }
  void SetJDVegetationWrite(int day) { jdVegetationWrite_ = day; }
  int GetSR_cultivation() const { return srCultivation_; }
  double GetSR_CropDistX() const { return srCropDistX_; }
  double GetSR_CropDistY() const { return srCropDistY_; }
  double GetSR_K_ST() const { return srKST_; }
  double GetSR_C_WR() const { return srCWR_; }
  void GetSR_rough_coeff1(double& c1, double& c2, double& c3) const;
  void GetSR_rough_coeff2(double& c1, double& c2, double& c3) const;
  double Get_nf_freezing() const { return nfFreezing_; }
  double Get_nf_thawing() const { return nfThawing_; }
  int GetInternalParameterMask() const { return internalParameterMask_; }
  void SetInternalParameterMask(int mask) { internalParameterMask_ = mask; }
  std::string GetInternalParameterText() const { return useInternalParameters_; }
  int UsesInternalParameter(int bit) const { return internalParameterMask_ & bit; }
  int GetStartOffset() const { return startOffset_; }
  void SetStartOffset(int offset) { startOffset_ = offset; }
  int GetMovingFixPoint() const { return movingFixPoint_; }
  int GetStartFlag() const { return startFlag_; }
  void SetStartFlag(int flag) { startFlag_ = static_cast<unsigned char>(flag); }
  // Count of tillage days and the list (position 0 = last day - 366).
  void GetSoilTillage(int& count, const int*& days) const;

  // The lists themselves, positions 0..count (null when the record has none).
  const int* GetJulDays() const { return julDays_.empty() ? nullptr : julDays_.data(); }
  const double* GetAltDeps() const { return altDep_.empty() ? nullptr : altDep_.data(); }
  const double* GetForcingThresholds() const {
    return forcingThreshold_.empty() ? nullptr : forcingThreshold_.data();
  }
  // The working copy of the shifted fix points last filled by ShiftFixPoints.
  const int* GetShiftedJulDays() const {
    return shiftedJulDays_.empty() ? nullptr : shiftedJulDays_.data();
  }
  int GetJulDay(int i) const { return InList(i, julDays_.size()) ? julDays_[i] : -1; }
  double GetAltDep(int i) const { return InList(i, altDep_.size()) ? altDep_[i] : 0.0; }
  double GetForcingThreshold(int i) const {
    return method_ == kDynamicPhenology3 && InList(i, forcingThreshold_.size())
               ? forcingThreshold_[i]
               : -1.0;
  }

  // ---- per-cell phenology state, owned by the configuration, indexed [layer][row][column]
  // with layers from 1 ----
  void SetStartDayGrids(GridMatrix* grids) { startDayGrids_ = grids; }
  void SetForcingSumGrids(GridMatrix* grids) { forcingSumGrids_ = grids; }
  void SetForcingThresholdGrids(GridMatrix* grids) { forcingThresholdGrids_ = grids; }
  void SetFixPointDayStacks(StackMatrix* stacks, int levelCount) {
    fixPointDayStacks_ = stacks;
    stackLevelCount_ = levelCount;
  }
  int GetStackLevelCount() const { return stackLevelCount_; }
  // The stream of the FATAL entries of DayOfYear(day, month, year); the readers set it.
  void SetDiagnostics(DiagnosticsStream* diag) { diag_ = diag; }

  // Sets the start flag of the dynamic-start methods and, for a run that begins after
  // maxStartJDforDP1, the start offset.
  void InitDynamicStart(int day, int month, int year);

  // Day of the year with Gregorian leap years. Outside 0..366: FATAL, ExitCode 150.
  int DayOfYear(int day, int month, int year) const;
  static int DayOfYear(DiagnosticsStream* diag, int day, int month, int year);

  // Interval index 1..count + 1 of day among the fix points shifted by elevation and
  // start day. A shifted fix point outside -1..366: FATAL, ExitCode 152.
  int FindFixPoint(DiagnosticsStream& diag, int day, double elevation, int startDay) const;
  // Fills the record's working copy of the shifted fix points (not for parallel use).
  void ShiftFixPoints(DiagnosticsStream& diag, double elevation, int startDay);

  // ---- day-dependent lookups: (diag, day of year, elevation, layer, row, column) and
  // (diag, day, month, year, elevation, layer, row, column) ----
  double GetRscAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                     int col) const;
  double GetRscAtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                      int layer, int row, int col) const;
  double GetRsInterceptionAtDay(DiagnosticsStream& diag, int day, double elevation, int layer,
                                int row, int col) const;
  double GetRsInterceptionAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                 double elevation, int layer, int row, int col) const;
  double GetRsEvaporationAtDay(DiagnosticsStream& diag, int day, double elevation, int layer,
                               int row, int col) const;
  double GetRsEvaporationAtDate(DiagnosticsStream& diag, int day, int month, int year,
                                double elevation, int layer, int row, int col) const;
  double GetAlbedoAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                        int col) const;
  double GetAlbedoAtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                         int layer, int row, int col) const;
  double GetLAIAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                     int col) const;
  double GetLAIAtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                      int layer, int row, int col) const;
  double GetZ0AtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                    int col) const;
  double GetZ0AtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                     int layer, int row, int col) const;
  double GetVCFAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                     int col) const;
  double GetVCFAtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                      int layer, int row, int col) const;
  double GetRootDepthAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                           int col) const;
  double GetRootDepthAtDate(DiagnosticsStream& diag, int day, int month, int year, double elevation,
                            int layer, int row, int col) const;
  double GetResidCovrgAtDay(DiagnosticsStream& diag, int day, double elevation, int layer, int row,
                            int col) const;
  double GetResidCovrgAtDate(DiagnosticsStream& diag, int day, int month, int year,
                             double elevation, int layer, int row, int col) const;
  // The surface routing passes only row and column; the phenology state of land-use
  // layer 1 applies.
  double GetStemDiameterAtDay(DiagnosticsStream& diag, int day, double elevation, int row,
                              int col) const;
  double GetStemDiameterAtDate(DiagnosticsStream& diag, int day, int month, int year,
                               double elevation, int row, int col) const;
  double GetNFactorAtDay(DiagnosticsStream& diag, int day) const;
  double GetNFactorAtDate(DiagnosticsStream& diag, int day, int month, int year) const;
  // Day on which the vegetation period for the balance starts (stops), -1 on other days,
  // 0 when the entry does not use it.
  double GetVegetationPeriodStartAtDay(DiagnosticsStream& diag, int day, double elevation,
                                       int layer, int row, int col) const;
  double GetVegetationPeriodStart(DiagnosticsStream& diag, int day, int month, int year,
                                  double elevation, int layer, int row, int col) const;
  double GetVegetationPeriodStopAtDay(DiagnosticsStream& diag, int day, double elevation, int layer,
                                      int row, int col) const;
  double GetVegetationPeriodStop(DiagnosticsStream& diag, int day, int month, int year,
                                 double elevation, int layer, int row, int col) const;

  // Entries of the fixed table of month lengths: 0 = December before January, 1..12.
  static constexpr int kMonthLengths[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

 private:
  bool HasDynamicStart() const {
    return method_ == kDynamicPhenology1 || method_ == kDynamicPhenology2 ||
           method_ == kDynamicPhenology4;
  }
  bool UsesFixPointStacks() const {
    return (method_ == kDynamicPhenology3 || method_ == kDynamicPhenology4) &&
           fixPointDayStacks_ != nullptr;
  }
  // Position i of a list of count + 1 values (entry 0 of the table has none).
  bool InList(int i, std::size_t size) const {
    return i >= 0 && i <= count_ && static_cast<std::size_t>(i) < size;
  }
  bool HasFixPoints() const { return count_ >= 1 && static_cast<int>(julDays_.size()) > count_; }
  // Fix point i shifted by elevation and dynamic start, as a real (not yet checked).
  double ShiftedDay(int i, double elevation, int startDay) const;
  int CellStartDay(int layer, int row, int col) const;
  // Interval of day among the cell's fix-point days q (levels 0..L).
  int FindStackInterval(const double* q, int day) const;
  double ValueAtDay(const std::vector<double>& v, DiagnosticsStream& diag, int day,
                    double elevation, int layer, int row, int col) const;
  // Monthly lists of the one-line form; february is the length of February.
  double MonthlyAtDay(const std::vector<double>& v, DiagnosticsStream& diag, int day) const;
  double MonthlyAtDate(const std::vector<double>& v, DiagnosticsStream& diag, int dayOfMonth,
                       int month, int february) const;
  double ResistanceAtDay(const std::vector<double>& v, DiagnosticsStream& diag, int day,
                         double elevation, int layer, int row, int col) const;
  double ResistanceAtDate(const std::vector<double>& v, DiagnosticsStream& diag, int day, int month,
                          int year, double elevation, int layer, int row, int col) const;
  [[noreturn]] void FailBlock(DiagnosticsStream& diag, const std::string& body) const;
  // Warns of every statement key of the block that is no key of the table (with the known
  // key it comes closest to) and names every required key of the method that the block
  // lacks; any such key ends the run (29).
  void CheckBlockKeys(DiagnosticsStream& diag, const std::string& body) const;
  // FailBlock, naming the key and the value (or list item) when it only begins like a
  // number (of an int when integer): "1,5", "2x", "nan".
  [[noreturn]] void FailList(DiagnosticsStream& diag, const std::string& body, const char* key,
                             const std::string& refused, bool integer = false) const;
  // A list of the key with found values where it takes expected (one per day of JulDays
  // when perDay): names both counts and the value as written (29).
  [[noreturn]] void FailListLength(DiagnosticsStream& diag, const std::string& body,
                                   const char* key, int found, int expected, bool perDay) const;
  [[noreturn]] void FailOldLine(DiagnosticsStream& diag, const std::string& line) const;
  // A value of the one-line form that only begins like a number.
  [[noreturn]] void FailOldValue(DiagnosticsStream& diag, const std::string& line,
                                 const std::string& word, const char* refusal) const;
  void SetListDefaults();
  // An albedo outside 0..1 ends the run (29).
  void CheckAlbedo(DiagnosticsStream& diag) const;

  // Where value lookups double as fix points (0..count): 0 is the unshifted wrap entry.
  double ShiftedAt(int i, double elevation, int startDay) const;

  DiagnosticsStream* diag_ = nullptr;
  std::string name_;
  int code_ = 0;
  int method_ = 0;
  int count_ = 0;
  int stackLevelCount_ = 0;
  int startVegetationPeriod_ = 0;
  int stopVegetationPeriod_ = 1000;
  int jdVegetationReset_ = 1;
  int jdVegetationWrite_ = 0;
  int internalParameterMask_ = 255;
  std::string useInternalParameters_ = "11111111";
  StackMatrix* fixPointDayStacks_ = nullptr;
  GridMatrix* startDayGrids_ = nullptr;
  GridMatrix* forcingThresholdGrids_ = nullptr;
  GridMatrix* forcingSumGrids_ = nullptr;
  int startOffset_ = 0;
  int movingFixPoint_ = 0;
  std::vector<int> julDays_;
  std::vector<int> shiftedJulDays_;
  // Lists of count + 1 values; for the one-line form rsc, rs_interception and
  // rs_evaporation are monthly: 0 = December, 1..12, 13 = January.
  std::vector<double> rsc_;
  std::vector<double> rsInterception_;
  std::vector<double> rsEvaporation_;
  std::vector<double> albedo_;
  std::vector<double> lai_;
  std::vector<double> z0_;
  std::vector<double> vcf_;
  std::vector<double> rootDepth_;
  std::vector<double> altDep_;
  std::vector<double> forcingThreshold_;
  double rootDist_ = 0;
  double hReduDry_ = 0;
  double tReduWet_ = 0;
  double limitReduWet_ = 0;
  double etpHamonFactor_ = 1.0;
  double fStar_ = 0;
  int jdResetTStart_ = 0;
  int dp1T1Dorm_ = 0;
  double dp1TBf_ = 0;
  int dp2T0Dorm_ = 0;
  int dp2T1Dorm_ = 0;
  double dp2TBc_ = 0;
  double dp2TBf_ = 0;
  double dp2ParA_ = 0;
  double dp2ParB_ = 0;
  double dp2Offset1_ = 0;
  double dp2Offset2_ = 0;
  int dp4T0Dorm_ = 0;
  int dp4T1Dorm_ = 0;
  double dp4T0_ = 0;
  double dp4T1_ = 0;
  double dp4ParA_ = 0;
  double dp4ParB_ = 0;
  double dp4TXylstop_ = 0;
  int dp4TXs1_ = 0;
  int dp4SPSLF_ = 0;
  int maxStartJDforDP1_ = 0;
  unsigned char startFlag_ = 0;
  double stressFactorDynPhen_ = 0;
  double intercepCap_ = -1;
  std::vector<int> soilTillage_{-9999};
  int soilTillageCount_ = 0;
  int srCultivation_ = 0;
  std::vector<double> srStemDiameter_;
  std::vector<double> srResidCovrg_;
  double srCropDistX_ = 0;
  double srCropDistY_ = 0;
  double srKST_ = 0;
  double srCWR_ = 0;
  double srRoughCoeff1_[4] = {0, 0.0198, 0.712, 0.142};
  double srRoughCoeff2_[4] = {0, 0.0198, 0.712, 0.142};
  std::vector<double> nFactor_;
  double nfFreezing_ = -9999.9;
  double nfThawing_ = -9999.9;
};

LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::FILE* file, int tableLevel);
LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, std::istream& section, int tableLevel);
LandUseRecord* ReadLandUseEntries(DiagnosticsStream& diag, const NextLine& nextLine,
                                  int tableLevel);
void LandUseTableRelease(LandUseRecord*& table);

// The record of every land-use code of a table, built once so that a cell loop finds a
// cell's record without a search and without allocation.
class LandUseCodeIndex {
 public:
  // Records 1..count, codeOf(i) the code of record i; negative codes are left out.
  template <class CodeOf>
  void Build(int count, CodeOf codeOf) {
    int largest = 0;
    for (int i = 1; i <= count; ++i) largest = std::max(largest, codeOf(i));
    recordOf_.assign(static_cast<std::size_t>(largest) + 1, 0);
    for (int i = 1; i <= count; ++i)
      if (codeOf(i) >= 0) recordOf_[static_cast<std::size_t>(codeOf(i))] = i;
  }
  // The land-use table (its count in entry 0); none: an empty index.
  void Build(const LandUseRecord* table) {
    recordOf_.clear();
    if (table != nullptr) Build(table[0].GetCode(), [&](int i) { return table[i].GetCode(); });
  }
  // Record of the code a grid cell holds (rounded to the nearest integer); 0 when no
  // record has it.
  int RecordOf(double code) const {
    const long k = std::lround(code);
    return k >= 0 && k < static_cast<long>(recordOf_.size())
               ? recordOf_[static_cast<std::size_t>(k)]
               : 0;
  }

 private:
  std::vector<int> recordOf_;  // 0..largest code; 0: no record
};

}  // namespace hydmo
