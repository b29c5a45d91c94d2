// Station data files of an interpolator: the header with the stations, the row of the
// model start date, block refills and the record of every step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/text_lines.h"
#include "meteo/meteo_interpolator.h"

namespace hydmo {

namespace {

// Bytes of one block of rows per station file.
constexpr long kBlockBytes = 2097152;
// Characters of the title line examined for the station count.
constexpr std::size_t kTitleLineLimit = 7999;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

bool IsDateTitleLetter(char c) {
  return c == 'Y' || c == 'M' || c == 'D' || c == 'H';
}

// Two-digit years stand for 1900..1999.
int FullYear(int year) {
  return year < 100 ? year + 1900 : year;
}

// The next item of a row as an int; a word that is no number reads as 0. False at the
// end of the file.
bool ReadInt(std::FILE* file, std::string& word, int& value) {
  if (!ReadWord(file, word)) return false;
  value = std::atoi(word.c_str());
  return true;
}

// Counts the stations of the title line: four date titles, the optional "mm", the
// additional columns, then one word per station.
void CountStations(const std::string& line, int additionalColumns, bool& minuteColumn,
                   int& stationCount) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto skipBlanks = [&] {
    while (i < n && IsBlank(line[i])) ++i;
  };
  auto skipWord = [&] {
    while (i < n && !IsBlank(line[i])) ++i;
  };
  skipBlanks();
  for (int t = 0; t < 4; ++t) {
    while (i < n && IsDateTitleLetter(line[i])) ++i;
    skipBlanks();
  }
  minuteColumn = false;
  if (line.compare(i, 2, "mm") == 0 && i + 2 < n && (line[i + 2] == ' ' || line[i + 2] == '\t')) {
    minuteColumn = true;
    i += 2;
    skipBlanks();
  }
  for (int a = 0; a < additionalColumns; ++a) {
    skipWord();
    skipBlanks();
  }
  stationCount = 0;
  while (i < n) {
    ++stationCount;
    skipWord();
    skipBlanks();
  }
}

}  // namespace

int StationRecordBuffer::CapacityFor(int stationCount) {
  const long bytes = (static_cast<long>(stationCount) + 1) * 8 + 20;
  return static_cast<int>(std::max(1L, kBlockBytes / bytes));
}

double MeteoInterpolator::StoredValue(double value) const {
  const double nodata = configuration_.nodataValue;
  return (value >= -nodata && value <= nodata) ? value : configuration_.MissingMarker();
}

void MeteoInterpolator::AnalyzeStationFile(StationFile& file) {
  *diagnostics_ << "analyzing station data for interpolator " << inputName_ << " from " << file.name
                << " ..." << kEndEntry;
  std::FILE* in = std::fopen(file.name.c_str(), "r");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening " + file.name);
  std::string title;
  SkipRestOfLine(in);
  if (!ReadLineWithoutEnd(in, title)) title.clear();
  std::fclose(in);
  if (title.size() > kTitleLineLimit) title.resize(kTitleLineLimit);
  CountStations(title, file.additionalColumns, file.minuteColumn, file.stationCount);

  const std::size_t size = static_cast<std::size_t>(file.stationCount) + 1;
  file.altitude.assign(size, 0.0);
  file.x.assign(size, 0.0);
  file.y.assign(size, 0.0);
  file.values.assign(size, configuration_.MissingMarker());
  *diagnostics_ << " (" << file.stationCount << ") Stationen " << kEndEntry;

  in = std::fopen(file.name.c_str(), "r");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "error opening file " + file.name);
  SkipRestOfLine(in);
  const int leading = 4 + (file.minuteColumn ? 1 : 0) + file.additionalColumns;
  std::string word;
  for (std::vector<double>* row : {&file.altitude, &file.x, &file.y}) {
    for (int k = 0; k < leading; ++k) ReadWord(in, word);
    for (int s = 1; s <= file.stationCount; ++s) {
      // A word that is no number reads as 0.
      (*row)[static_cast<std::size_t>(s)] = ReadWord(in, word) ? std::atof(word.c_str()) : 0.0;
    }
  }
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + file.name);
}

void MeteoInterpolator::SeekStationStartDate(StationFile& file) {
  const ModelDate& start = startDate;
  *diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                << start.year << " " << start.hour << ":" << start.minute << " for " << inputName_
                << " in " << file.name << kEndEntry;
  std::FILE* in = std::fopen(file.name.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + file.name);
  for (int line = 1; line <= 4; ++line) SkipRestOfLine(in);
  std::fill(file.values.begin(), file.values.end(), configuration_.MissingMarker());

  // One dot per month passed, so that a long search shows progress.
  std::string dots;
  std::string word;
  bool found = false;
  while (!found) {
    SkipRestOfLine(in);
    file.startOffset = std::ftell(in);
    ModelDate d;
    if (!ReadInt(in, word, d.year) || !ReadInt(in, word, d.month) || !ReadInt(in, word, d.day) ||
        !ReadInt(in, word, d.hour))
      break;
    if (file.minuteColumn && !ReadInt(in, word, d.minute)) break;
    d.year = FullYear(d.year);
    bool complete = true;
    for (int a = 0; a < file.additionalColumns && complete; ++a) complete = ReadWord(in, word);
    if (!complete) break;
    if (d.day == 1 && (d.hour > 23 || (d.hour == 0 && d.minute == 0))) dots += ".";
    found = d.year == start.year && d.month == start.month && d.day == start.day &&
            d.hour == start.hour && d.minute == start.minute;
    if (found) file.date = d;
  }
  if (!found) {
    std::fclose(in);
    if (!dots.empty()) *diagnostics_ << dots << kEndEntry;
    *diagnostics_ << "FATAL: \nfile " << file.name << " dosnt contain date " << start.day << "."
                  << start.month << "." << start.year << ", " << start.hour << ":" << start.minute
                  << "(feof)!" << kEndEntry;
    ThrowExitCode(exit_codes::kStartDateMissing);
  }
  for (int s = 1; s <= file.stationCount; ++s) {
    double value = configuration_.MissingMarker();
    if (ReadWord(in, word)) {
      char* end = nullptr;
      const double v = std::strtod(word.c_str(), &end);
      if (end != word.c_str()) value = StoredValue(v);
    }
    file.values[static_cast<std::size_t>(s)] = value;
  }
  SkipRestOfLine(in);
  file.uniform = false;
  if (!dots.empty()) *diagnostics_ << dots << kEndEntry;
  file.buffer.nextBlockOffset = std::ftell(in);
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + file.name);
}

void MeteoInterpolator::ReadStationBlock(StationFile& file) {
  StationRecordBuffer& buffer = file.buffer;
  std::FILE* in = std::fopen(file.name.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + file.name);
  std::fseek(in, buffer.nextBlockOffset, SEEK_SET);
  std::string word;
  buffer.filled = 0;
  // Only rows read to their last value belong to the block.
  while (buffer.filled < buffer.allocated) {
    StationRecord& r = buffer.records[static_cast<std::size_t>(buffer.filled) + 1];
    r.minute = 0;
    bool complete = ReadInt(in, word, r.year) && ReadInt(in, word, r.month) &&
                    ReadInt(in, word, r.day) && ReadInt(in, word, r.hour);
    if (complete && file.minuteColumn) complete = ReadInt(in, word, r.minute);
    for (int a = 0; a < file.additionalColumns && complete; ++a) complete = ReadWord(in, word);
    for (int s = 1; s <= file.stationCount && complete; ++s) {
      complete = ReadWord(in, word);
      char* end = nullptr;
      const double v = std::strtod(word.c_str(), &end);
      // An item that is no number counts as missing.
      r.values[static_cast<std::size_t>(s)] =
          end != word.c_str() ? StoredValue(v) : configuration_.MissingMarker();
    }
    if (!complete) break;
    ++buffer.filled;
    SkipRestOfLine(in);
  }
  buffer.position = buffer.filled >= 1 ? 1 : 0;
  buffer.nextBlockOffset = std::ftell(in);
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + file.name);
}

void MeteoInterpolator::NextStationRecord(StationFile& file) {
  if (DateKey(file.date) >= endDateKey) {
    atEnd_ = true;
    return;
  }
  StationRecordBuffer& buffer = file.buffer;
  if (buffer.position > buffer.filled) ReadStationBlock(file);
  const StationRecord& r = buffer.records[static_cast<std::size_t>(buffer.position)];
  // Past the data the record in use stays.
  if (r.year == 0 && r.month == 0 && r.day == 0) {
    atEnd_ = true;
    return;
  }
  file.date = ModelDate{r.minute, r.hour, r.day, r.month, FullYear(r.year)};
  for (int s = 1; s <= file.stationCount; ++s)
    file.values[static_cast<std::size_t>(s)] = r.values[static_cast<std::size_t>(s)];
  UpdateUniformFlag(file);
  ++buffer.position;
}

void MeteoInterpolator::UpdateUniformFlag(StationFile& file) const {
  const double marker = configuration_.MissingMarker();
  double minimum = 0;
  double maximum = 0;
  bool anyValid = false;
  for (int s = 1; s <= file.stationCount; ++s) {
    const double v = file.values[static_cast<std::size_t>(s)];
    if (v == marker) continue;
    if (!anyValid) {
      minimum = maximum = v;
      anyValid = true;
    }
    minimum = std::min(minimum, v);
    maximum = std::max(maximum, v);
  }
  file.uniform = minimum == maximum;
}

void MeteoInterpolator::CompareStationFiles(const StationFile& first, const StationFile& second) {
  const char* head = "FATAL: \n------- Error 73 in Interpolation input data ---------\n";
  const char* tail = "------- Program terminated due to input data error ---------\n\n";
  if (first.stationCount != second.stationCount) {
    *diagnostics_ << head << "meteorological station files " << second.name << " \nand "
                  << first.name << " contain a different number of stations \n("
                  << second.stationCount << " and " << first.stationCount << ", resp.)\n"
                  << "these data has to be identical in both files for interpolation method 6\n"
                  << tail << kEndEntry;
    ThrowExitCode(exit_codes::kStationFilesDiffer);
  }
  for (int s = 1; s <= first.stationCount; ++s) {
    const auto i = static_cast<std::size_t>(s);
    if (first.altitude[i] == second.altitude[i] && first.x[i] == second.x[i] &&
        first.y[i] == second.y[i])
      continue;
    *diagnostics_ << head << "Altitude and/or coordinates of station " << s
                  << " are different in\nmeteorological station files " << second.name
                  << "\nH: " << second.altitude[i] << ",\tX: " << second.x[i]
                  << "\tY: " << second.y[i] << "\nand\n"
                  << first.name << "\nH: " << first.altitude[i] << ",\tX: " << first.x[i]
                  << "\tY: " << first.y[i] << "\n"
                  << "These data has to be identical in both files for interpolation method 6\n"
                  << tail << kEndEntry;
    ThrowExitCode(exit_codes::kStationFilesDiffer);
  }
}

void MeteoInterpolator::ReportDateMismatch() const {
  *diagnostics_ << "FATAL: error reading date from stationfiles:" << kEndEntry;
  for (int k = 0; k < configuration_.stationFileCount; ++k) {
    const StationFile& f = stationFiles_[static_cast<std::size_t>(k)];
    *diagnostics_ << "file " << f.name << ": YYYY=" << f.date.year << ", MM=" << f.date.month
                  << ", DD=" << f.date.day << ", HH=" << f.date.hour << " mm=" << f.date.minute
                  << kEndEntry;
  }
  ThrowExitCode(exit_codes::kStationFilesDiffer);
}

}  // namespace hydmo
