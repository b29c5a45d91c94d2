// The control section of an interpolated input: "[name]" followed by positional lines,
// the method first; the lines of the station files and the third line depend on the method.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/text_lines.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

// Reads the settings of one interpolated input from the control file into the configuration and
// turns them into a one-line description. ReadControlSection drives the reading: the method comes
// first and decides how many station file lines follow, how ReadMethodLine takes the line after
// them, and thereby where the common values start. Those values carry no keys, so the order of the
// read calls is the file format. ReadScenarioLines is reached only if scenarios are switched on.
// BuildDescription works on the finished configuration and has to undo the squaring of the maximum
// distance.
constexpr const char* kMethodDescription =
    "1 [idw], 2 [regress], [3] [idw+regr], 4 [thiessen] 5 [bilinear] 6 [BIGRES] 7 [bicubic "
    "spline] 8 [SPLINERES] 9 [ReadGrid] 10 [EDR from station data] 11 [IDW + EDR from station "
    "data] 12 [Thiessen combines with elevation gradient] for ";
// The equals sign belongs to the key, so the number is looked for directly behind it, as in
// "stations.txt AdditionalColumns=2".
constexpr const char* kAdditionalColumnsKey = "AdditionalColumns=";
// More extra columns than this are a typing error, not a table.
constexpr int kMaxAdditionalColumns = 1000;

// Formats in two passes: the first only measures, the second writes into a buffer with one more
// byte for the terminator. If measuring fails, the length counts as 0 and the result is empty.
// Strings have to be passed as C strings, since a std::string cannot be matched to %s.
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and the original stays usable
  // for the second pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  return std::string(text.data());
}

}  // namespace

void MeteoInterpolator::ReadControlSection() {
  InterpolatorConfiguration& c = configuration_;
  if (!OpenControlFile()) Fail(exit_codes::kInputOpen, "error opening " + controlFileName);
  SeekSection("[" + inputName_ + "]", true);

  ReadControlValue(controlFile, c.method, kMethodDescription);
  // Methods 6 and 8 combine gradients and residuals from two tables, each with a line of its own.
  // A wrong count here would shift every value read afterwards.
  c.stationFileCount =
      (c.method == kBilinearGradientsAndResiduals || c.method == kSplineGradientsAndResiduals) ? 2
                                                                                               : 1;
  for (int k = 0; k < c.stationFileCount; ++k) ReadStationFileLine(k);
  ReadMethodLine();

  ReadControlValue(controlFile, c.resultGridName, "name of the result grid in ");
  ReadControlValue(controlFile, c.resultWriteCode, "grid write code for result grid in ");
  ReadControlValue(controlFile, c.scalingFactor, "scaling factor for ");
  ReadControlPair(controlFile, c.statisticFileName, c.statisticCode,
                  "name of the statistic result file in ");
  ReadControlValue(controlFile, c.nodataValue, "nodata value in ");
  ReadControlValue(controlFile, c.idwWeight, "idw-weight in ");
  // Read whatever the method is, although only the blending of regression and inverse distance
  // uses it; leaving it out for other methods would move the following lines out of place.
  ReadControlValue(controlFile, c.idwFraction,
                   "fraction of idw on weighted interpolation (method 3)");
  ReadControlValue(controlFile, c.maxDistance, "maximum distance in ");
  ReadControlValue(controlFile, c.anisotropySlope,
                   "slope of the main axis of the anisotropy ellipse in ");
  ReadControlValue(controlFile, c.anisotropyRatio, "anisotropy b/a in ");
  ReadControlValue(controlFile, c.lowerLimit, "lower limit of results in ");
  // The two lines have no description of their own; a refused value is named by one.
  ReadControlValue(controlFile, c.lowerReplacement,
                   "replacement of results below the lower limit in ");
  ReadControlValue(controlFile, c.upperLimit, "upper limit of results in ");
  ReadControlValue(controlFile, c.upperReplacement,
                   "upper replacement for limit-exceeding results in ");
  ReadControlValue(controlFile, c.szenUse, "SzenUse in ");
  if (c.szenUse == 1) ReadScenarioLines();

  // With weight 2 the limit is kept as a square, so 1000 is stored as 1000000. CheckAnisotropy
  // hands it on in this form, and whoever shows it has to take the root first. The step must run
  // once only, after the distance has been read.
  if (c.idwWeight == 2) c.maxDistance *= c.maxDistance;
  // The result is kept and the handle cleared before the failure is reported: after fclose the
  // stream must not be used again, even if closing failed.
  const bool closed = std::fclose(controlFile) == 0;
  controlFile = nullptr;
  if (!closed) Fail(exit_codes::kControlFileClose, "error closing " + controlFileName);
}

// Takes the first word of the line as the file name, so a name cannot contain blanks, and looks
// for the optional column count anywhere in the line. The index k counts from 0, also in the error
// messages.
void MeteoInterpolator::ReadStationFileLine(int k) {
  StationFile& file = stationFiles_[static_cast<std::size_t>(k)];
  // The line is taken as it is, blank or not: a blank line names no file.
  if (!ReadLineWithoutEnd(controlFile, file.line)) file.line.clear();
  // A file with Windows line ends leaves a carriage return at the end, which would otherwise stay
  // in the stored line and in messages quoting it.
  if (!file.line.empty() && file.line.back() == '\r') file.line.pop_back();
  std::istringstream words(file.line);
  if (!(words >> file.name)) {
    Fail(exit_codes::kStationFileRead, "error reading station data file name nr. " +
                                           std::to_string(k) + " for interpolation of " +
                                           inputName_);
  }
  // Without the key the table has no extra columns; the reset also clears a count from an earlier
  // reading.
  file.additionalColumns = 0;
  const std::size_t key = file.line.find(kAdditionalColumnsKey);
  if (key != std::string::npos) {
    const std::string rest = file.line.substr(key + std::string(kAdditionalColumnsKey).size());
    int count = -1;
    // The start value of -1 lies outside the accepted range, so a count that was never set cannot
    // pass. 0 and 1000 are both accepted, 1001 is refused.
    if (!ParseLeadingInt(rest, count) || count < 0 || count > kMaxAdditionalColumns) {
      Fail(exit_codes::kStationFileRead,
           "AdditionalColumns= of station data file nr. " + std::to_string(k) +
               " for interpolation of " + inputName_ + " must be followed by a number of 0 to " +
               std::to_string(kMaxAdditionalColumns) + " (line: " + file.line + ")");
    }
    file.additionalColumns = count;
  }
}

// Reads the line after the station files in one of four forms: a regression file name for the
// methods not listed in the condition, five mapping numbers for method 9, one or three numbers for
// method 12, and five or six for methods 10 and 11. The first form returns early, so the check for
// finite numbers at the end concerns the other three.
void MeteoInterpolator::ReadMethodLine() {
  InterpolatorConfiguration& c = configuration_;
  if (c.method != kReadGrid && c.method != kElevationDependentRegression &&
      c.method != kIdwAndElevationDependentRegression && c.method != kThiessenWithLapseRate) {
    ReadControlValue(controlFile, c.regressionFileName, "name of the regression file in ");
    return;
  }
  std::string line;
  if (!ReadLineWithoutEnd(controlFile, line)) line.clear();
  // Each number a whole word, as on every positional line: "1,5" is refused, not read as 1.
  std::string refused;
  const char* why = "";
  // Captures by reference, so it sees what the scan has just stored in refused and why. It has to
  // be called right after each scan and before the count is tested; otherwise a mistyped number
  // would be reported as a missing one.
  auto refuseWord = [&] {
    if (refused.empty()) return;
    Fail(exit_codes::kStationFileRead, "error in control file, method line (line 3) of " +
                                           inputName_ + ": \"" + line + "\" holds a value that " +
                                           why + " (\"" + refused + "\")");
  };
  if (c.method == kReadGrid) {
    double f1 = 0, x1 = 0, f2 = 0, x2 = 0;
    int threshold = 0;
    // The order of the targets is the order in the file, with the whole-number threshold in the
    // middle. The numbers go to local variables first and reach the members only when all five are
    // there.
    const int count = ScanLineNumbers(line, {f1, x1, threshold, f2, x2}, refused, why);
    refuseWord();
    if (count != 5) {
      Fail(exit_codes::kStationFileRead,
           "error reading the required 5 GIF-Mapping parameters f1 (default=8.916787e-5), "
           "x1 (0.0767528404), threshold (127), f2 (default=6.00e-006), x2 (0.098) for "
           "interpolation of " +
               inputName_);
    }
    gifF1 = f1;
    gifX1 = x1;
    gifThreshold = threshold;
    gifF2 = f2;
    gifX2 = x2;
  } else if (c.method == kThiessenWithLapseRate) {
    double values[3] = {0, 0, 0};
    std::size_t end = 0;
    const int count = ScanLineNumbers(line, {values[0], values[1], values[2]}, refused, why, &end);
    refuseWord();
    // The inversion height and the upper lapse rate only count as a pair: one number or three are
    // accepted, two are refused. A line with just -0.0065 sets the lapse rate and leaves the other
    // two marked as not given.
    if (count == 0 || count == 2) {
      Fail(exit_codes::kStationFileRead,
           "error reading the required parameter \"lapse rate\" and/or optional parameters "
           "inversion_hight and fix upper lapse rate for interpolation of " +
               inputName_);
    }
    c.lapseRate = values[0];
    c.inversionHeight = InterpolatorConfiguration::kNotGiven;
    c.fixedUpperLapseRate = InterpolatorConfiguration::kNotGiven;
    c.pTypeFlag = 0;
    if (count == 3) {
      c.inversionHeight = values[1];
      c.fixedUpperLapseRate = values[2];
      // The scan stored in end where it stopped, and only the first word from there on is
      // examined. The flag can therefore be set only on a line with all three numbers.
      std::istringstream rest(line.substr(end));
      std::string word;
      if (rest >> word && word.find("P-type") != std::string::npos) c.pTypeFlag = 1;
    }
  } else {
    // The sixth number is optional and is scanned into a local variable, so that the count can
    // decide: with five numbers the configuration gets the marker for a missing value, with six
    // the number itself.
    double upper = 0;
    const int count = ScanLineNumbers(line,
                                      {c.lowerInversion, c.upperInversion, c.inversionTolerance,
                                       c.inversionOverlap, c.clusterRange, upper},
                                      refused, why);
    refuseWord();
    if (count < 5) {
      Fail(exit_codes::kStationFileRead,
           "error reading the required 5 or 6 regression parameters <lower inversion> "
           "<upper inversion> <tolerance> <overlap> <clusterrange> [<lapse rate above upper "
           "inversion>] for interpolation of " +
               inputName_);
    }
    c.upperLapseRate = count == 6 ? upper : InterpolatorConfiguration::kNotGiven;
  }
  // Numbers of the line that are not finite cannot stand for heights or lapse rates.
  for (double v : {gifF1, gifX1, gifF2, gifX2, c.lapseRate, c.inversionHeight,
                   c.fixedUpperLapseRate, c.lowerInversion, c.upperInversion, c.inversionTolerance,
                   c.clusterRange, c.upperLapseRate}) {
    // The list mixes the fields of all three forms, so those the current method did not set are
    // tested too. Their defaults and kNotGiven must therefore be finite, or valid lines would be
    // refused.
    if (!std::isfinite(v)) {
      Fail(exit_codes::kStationFileRead, "error in control file, method line (line 3) of " +
                                             inputName_ + ": \"" + line +
                                             "\" holds a value that is not a finite number");
    }
  }
}

// Reads either twelve monthly grid names (methods 5 and 6) or a table of scenario points. In the
// table, columns 1 and 2 are x and y, and 3 to 14 hold the changes. For method 3 these are
// percentages turned into factors: 20 becomes 1.2 and -10 becomes 0.9.
void MeteoInterpolator::ReadScenarioLines() {
  InterpolatorConfiguration& c = configuration_;
  ReadControlValue(controlFile, c.szenMeth, "SzenMeth in ");
  if (c.szenMeth == 5 || c.szenMeth == 6) {
    for (int m = 1; m <= 12; ++m) {
      // Months count from 1 but the names from 0, so January is at index 0 and December at 11.
      std::string& name = c.scenarioGridFiles[static_cast<std::size_t>(m - 1)];
      if (!ReadWord(controlFile, name)) {
        Fail(exit_codes::kControlFileKey,
             "error in control file: scenario grid for month " + std::to_string(m) + " in " +
                 inputName_ +
                 " not found!\nThere have to be exactly 12 filenames after the sceario "
                 "application mode\nreferring to each of the 12 months if using scenario method "
                 "5.\nHowever, if methods 0..4 are used, NO FILENAMES are allowed there\n (for "
                 "backwards compatibility reasons)");
      }
      // One name per line: whatever follows the name is ignored.
      SkipRestOfLine(controlFile);
    }
    return;
  }
  ReadControlValue(controlFile, c.szenNum, "SzenNum in ");
  // Must come before the conversion to an unsigned size, in which a count such as -5 would become
  // an enormous number of points.
  if (c.szenNum < 0) ReportControlFileError("SzenNum in ", inputName_);
  // Rows count from 1, so one element more is allocated and element 0 stays unused. With a count
  // of 0 only that element exists and the loop does not run.
  c.scenarioPoints.assign(static_cast<std::size_t>(c.szenNum) + 1, {});
  for (int r = 1; r <= c.szenNum; ++r) {
    auto& point = c.scenarioPoints[static_cast<std::size_t>(r)];
    for (int col = 1; col <= 14; ++col) {
      double& value = point[static_cast<std::size_t>(col)];
      std::string text;
      const ScanResult scanned = ScanNumber(controlFile, value, text);
      // Tested before the general failure, because a refused word is also not kRead; this way the
      // message can quote the word and give the reason.
      if (scanned == ScanResult::kRefused) {
        Fail(exit_codes::kScenarioData,
             "error! scenario-data row " + std::to_string(r) + ", column " + std::to_string(col) +
                 " in " + inputName_ + ": \"" + text + "\" " + RefusalOf(value, text));
      }
      if (scanned != ScanResult::kRead) {
        Fail(exit_codes::kScenarioData, "error! scenario-data row " + std::to_string(r) +
                                            ", column " + std::to_string(col) + " in " +
                                            inputName_ + ": read error!");
      }
    }
    SkipRestOfLine(controlFile);
    // Percentages become factors; x and y stay.
    if (c.szenMeth == 3)
      for (int col = 3; col <= 14; ++col)
        point[static_cast<std::size_t>(col)] = point[col] * 0.01 + 1;
  }
}

// Builds the text for the configured method; the configuration must have been read before. The C
// string pointers refer to members and to the grid table, so they are valid only while those
// strings stay unchanged, which holds for the length of this call.
std::string MeteoInterpolator::BuildDescription() const {
  const InterpolatorConfiguration& c = configuration_;
  const char* name = inputName_.c_str();
  // Without a grid table the name of the zone grid is left empty instead of being looked up.
  const char* zones = gridTable != nullptr ? (*gridTable)[1].fileName.c_str() : "";
  const char* control = controlFileName.c_str();
  const StationFile& f0 = stationFiles_[0];
  // Bound for every method, although only those with two tables print it, so stationFiles_ must
  // have two elements even if one file is configured.
  const StationFile& f1 = stationFiles_[1];
  // Reverses the squaring in ReadControlSection, so that the text shows the distance as it was
  // entered: a stored 1000000 is shown as 1000 with weight 2.
  const double distance = c.idwWeight == 2 ? std::sqrt(c.maxDistance) : c.maxDistance;
  switch (c.method) {
    case kIdw:
      return Format(
          "%s interpolated with idw from %s, zones from %s, weighting = %4.1f,  maxentf = %8.0f, "
          "control file %s, additional columns: %d",
          name, f0.name.c_str(), zones, c.idwWeight, distance, control, f0.additionalColumns);
    case kRegression: {
      std::string text = Format("%s interpolated with regression from ", name);
      // The text so far is passed as an argument and not as the format, so a percent sign in a
      // file name is printed as it is.
      text = Format("%s %s,", text.c_str(), c.regressionFileName.c_str());
      return Format("%s zones from %s, control file: %s", text.c_str(), zones, control);
    }
    case kIdwAndRegression:
      return Format(
          "%s interpolated with idw+regression from %s, zones from %s,weighting = %4.1f, "
          "fraction distance: = %4.1f max distance = %8.0f, control file %s, additional "
          "columns: %d",
          name, f0.name.c_str(), zones, c.idwWeight, c.idwFraction, distance, control,
          f0.additionalColumns);
    case kThiessen:
      return Format(
          "%s interpolated with Thiessen from %s, zones from %s, control file %s, additional "
          "columns: %d",
          name, f0.name.c_str(), zones, control, f0.additionalColumns);
    case kBilinear:
      return Format(
          "%s interpolated with bilinear interpolation from %s, zones from %s, control file %s, "
          "additional columns: %d",
          name, f0.name.c_str(), zones, control, f0.additionalColumns);
    case kBilinearGradientsAndResiduals:
      return Format(
          "%s interpolated with bilinear interpolation of gradients (%s, add. col.: %d) and "
          "residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, f0.name.c_str(), f0.additionalColumns, f1.name.c_str(), f1.additionalColumns, zones,
          control);
    case kBicubicSpline:
      return Format(
          "%s interpolated with bicubic spline interpolation (%s, add. col.: %d), zones from %s, "
          "control file %s",
          name, f0.name.c_str(), f0.additionalColumns, zones, control);
    case kSplineGradientsAndResiduals:
      return Format(
          "%s interpolated with bicubic spline interpolation of gradients (%s, add. col.: %d) "
          "and residuals (%s, add. col.: %d), linearly combined, zones from %s, control file %s",
          name, f0.name.c_str(), f0.additionalColumns, f1.name.c_str(), f1.additionalColumns, zones,
          control);
    case kReadGrid:
      return Format(
          "%s read in from grids containing already interpolated data (%s, add. col.: %d) zones "
          "from %s, control file %s",
          name, f0.name.c_str(), f0.additionalColumns, zones, control);
    case kElevationDependentRegression:
      return Format(
          "%s interpolated with elevation dependent regression for values taken from %s, "
          "control file %s",
          name, f0.name.c_str(), control);
    case kIdwAndElevationDependentRegression:
      return Format(
          "%s interpolated with elevation dependent regression + idw, all values taken from %s, "
          "control file %s",
          name, f0.name.c_str(), control);
    case kThiessenWithLapseRate:
      return Format(
          "%s interpolated with Thiessen plus elevation lapserate, all values taken from %s, "
          "control file %s",
          name, f0.name.c_str(), control);
    // ReadControlSection stores the method number without a range check of its own, so a number
    // such as 13 ends here. No return follows the switch, so Fail must not come back.
    default:
      Fail(exit_codes::kInterpolationMethod,
           "error! interpolation method has to range from 1..12 (here: " +
               std::to_string(c.method) + ")\n");
  }
}

}  // namespace hydmo
