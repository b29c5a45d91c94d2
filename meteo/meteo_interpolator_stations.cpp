// Station data files of an interpolator: the header with the stations, the row of the
// model start date, block refills and the record of every step.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "core/run_files.h"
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

// True when a line with a word follows in the file; the file position is kept.
bool MoreRowsFollow(std::FILE* in) {
  const long here = std::ftell(in);
  std::string word;
  const bool more = ReadWord(in, word);
  std::fseek(in, here, SEEK_SET);
  return more;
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

// The columns of a row with values up to the place of the last station (expected): the
// words after that place up to the first one that does not begin like a number. What
// follows is a comment, which a row may carry; a number there is a value too many.
int ColumnsBeforeComment(const std::vector<std::string_view>& words, int expected) {
  const int count = static_cast<int>(words.size());
  for (int k = expected; k < count; ++k) {
    double value = 0;
    if (ReadNumber(words[static_cast<std::size_t>(k)], value) == ScanResult::kNone) return k;
  }
  return count;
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
  NoteInputFile(file.name, "the station file of " + inputName_);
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
  const int leading = LeadingColumns(file);
  std::string line;
  std::vector<std::string_view> words;
  long row = 1;
  // Altitude, x and y of every station: rows 2, 3 and 4, each complete and of numbers.
  for (std::vector<double>* values : {&file.altitude, &file.x, &file.y}) {
    ++row;
    if (!ReadLineWithoutEnd(in, line)) line.clear();
    SplitWords(line, words);
    // A number more would move every station's value to the next station's place.
    const int columns = ColumnsBeforeComment(words, leading + file.stationCount);
    if (columns != leading + file.stationCount) {
      std::fclose(in);
      FailRowLength(file, row, columns);
    }
    for (int s = 1; s <= file.stationCount; ++s) {
      const int column = leading + s;
      double v = 0;
      if (!ParseDecimal(words[static_cast<std::size_t>(column - 1)], v)) {
        std::fclose(in);
        FailStationWord(file, row, column, words[static_cast<std::size_t>(column - 1)],
                        "is not a number");
      }
      (*values)[static_cast<std::size_t>(s)] = v;
    }
  }
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + file.name);
}

int MeteoInterpolator::LeadingColumns(const StationFile& file) {
  return 4 + (file.minuteColumn ? 1 : 0) + file.additionalColumns;
}

void MeteoInterpolator::FailRowLength(const StationFile& file, long row, int words) const {
  Fail(exit_codes::kStationFileRead,
       "error reading station file " + file.name + ", row " + std::to_string(row) + ": " +
           std::to_string(words) + " columns instead of " +
           std::to_string(LeadingColumns(file) + file.stationCount) + " (" +
           std::to_string(LeadingColumns(file)) + " date and additional columns, " +
           std::to_string(file.stationCount) + " stations)");
}

void MeteoInterpolator::FailStationWord(const StationFile& file, long row, int column,
                                        std::string_view word, const char* what) const {
  const int station = column - LeadingColumns(file);
  Fail(exit_codes::kStationFileRead,
       "error reading station file " + file.name + ", row " + std::to_string(row) + ", column " +
           std::to_string(column) +
           (station >= 1 ? " (station " + std::to_string(station) + ")" : std::string()) + ": \"" +
           std::string(word) + "\" " + what);
}

MeteoInterpolator::RowRead MeteoInterpolator::ParseStationRow(
    const StationFile& file, const std::vector<std::string_view>& words, long row, StationRecord& r,
    bool withValues) const {
  const int dateColumns = 4 + (file.minuteColumn ? 1 : 0);
  int date[5] = {0, 0, 0, 0, 0};
  for (int k = 0; k < dateColumns; ++k) {
    if (k >= static_cast<int>(words.size())) {
      // A row of zeros ends the data, whatever follows its day.
      if (k >= 3 && date[0] == 0 && date[1] == 0 && date[2] == 0) break;
      return RowRead::kShort;
    }
    const std::string word(words[static_cast<std::size_t>(k)]);
    if (!ParseWholeInt(word, date[k])) FailStationWord(file, row, k + 1, word, "is not a date");
  }
  r.year = date[0];
  r.month = date[1];
  r.day = date[2];
  r.hour = date[3];
  r.minute = file.minuteColumn ? date[4] : 0;
  if (r.year == 0 && r.month == 0 && r.day == 0) return RowRead::kEndOfData;
  if (!withValues) return RowRead::kComplete;
  const int leading = LeadingColumns(file);
  const int columns = ColumnsBeforeComment(words, leading + file.stationCount);
  if (columns < leading + file.stationCount) return RowRead::kShort;
  if (columns > leading + file.stationCount) return RowRead::kLong;
  for (int s = 1; s <= file.stationCount; ++s) {
    const std::string_view word = words[static_cast<std::size_t>(leading + s - 1)];
    double v = 0;
    if (!ParseDecimal(word, v)) FailStationWord(file, row, leading + s, word, "is not a number");
    r.values[static_cast<std::size_t>(s)] = StoredValue(v);
  }
  return RowRead::kComplete;
}

void MeteoInterpolator::SeekStationStartDate(StationFile& file) {
  const ModelDate& start = startDate;
  *diagnostics_ << "looking for starting date " << start.day << "." << start.month << "."
                << start.year << " " << start.hour << ":" << start.minute << " for " << inputName_
                << " in " << file.name << kEndEntry;
  std::FILE* in = std::fopen(file.name.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + file.name);
  // The rows begin after the header of five lines.
  long row = 0;
  for (; row < 5; ++row) SkipRestOfLine(in);
  std::fill(file.values.begin(), file.values.end(), configuration_.MissingMarker());

  // One dot per month passed, so that a long search shows progress.
  std::string dots;
  std::string line;
  std::vector<std::string_view> words;
  StationRecord r;
  r.values.assign(file.values.size(), configuration_.MissingMarker());
  bool found = false;
  while (!found) {
    const long offset = std::ftell(in);
    if (!ReadLineWithoutEnd(in, line)) break;
    ++row;
    SplitWords(line, words);
    if (words.empty()) continue;
    file.startOffset = offset;
    file.linesBeforeStart = row - 1;
    // Only the date of the rows before the start row is read.
    const RowRead got = ParseStationRow(file, words, row, r, false);
    if (got != RowRead::kComplete) break;
    const int year = FullYear(r.year);
    if (r.day == 1 && (r.hour > 23 || (r.hour == 0 && r.minute == 0))) dots += ".";
    found = year == start.year && r.month == start.month && r.day == start.day &&
            r.hour == start.hour && r.minute == start.minute;
  }
  if (!found) {
    std::fclose(in);
    if (!dots.empty()) *diagnostics_ << dots << kEndEntry;
    *diagnostics_ << "FATAL: \nfile " << file.name << " dosnt contain date " << start.day << "."
                  << start.month << "." << start.year << ", " << start.hour << ":" << start.minute
                  << "(feof)!" << kEndEntry;
    ThrowExitCode(exit_codes::kStartDateMissing);
  }
  // The values of the start row are used: the row must be complete.
  if (ParseStationRow(file, words, row, r, true) != RowRead::kComplete) {
    std::fclose(in);
    FailRowLength(file, row, ColumnsBeforeComment(words, LeadingColumns(file) + file.stationCount));
  }
  file.date = ModelDate{r.minute, r.hour, r.day, r.month, FullYear(r.year)};
  for (int s = 1; s <= file.stationCount; ++s)
    file.values[static_cast<std::size_t>(s)] = r.values[static_cast<std::size_t>(s)];
  file.uniform = false;
  if (!dots.empty()) *diagnostics_ << dots << kEndEntry;
  file.buffer.nextBlockOffset = std::ftell(in);
  file.buffer.linesBeforeNextBlock = row;
  if (std::fclose(in) != 0) Fail(exit_codes::kStationFileClose, "error closing " + file.name);
}

void MeteoInterpolator::ReadStationBlock(StationFile& file) {
  StationRecordBuffer& buffer = file.buffer;
  std::FILE* in = std::fopen(file.name.c_str(), "rb");
  if (in == nullptr) Fail(exit_codes::kStationFileRead, "\nerror opening file " + file.name);
  std::fseek(in, buffer.nextBlockOffset, SEEK_SET);
  long row = buffer.linesBeforeNextBlock;
  std::string line;
  std::vector<std::string_view> words;
  buffer.filled = 0;
  while (buffer.filled < buffer.allocated) {
    if (!ReadLineWithoutEnd(in, line)) break;
    ++row;
    SplitWords(line, words);
    if (words.empty()) continue;
    StationRecord& r = buffer.records[static_cast<std::size_t>(buffer.filled) + 1];
    const RowRead got = ParseStationRow(file, words, row, r, true);
    // A value more would move every station's value to the next station's place and drop
    // the last one; no file that is still being written ends with such a row.
    if (got == RowRead::kLong) {
      std::fclose(in);
      FailRowLength(file, row,
                    ColumnsBeforeComment(words, LeadingColumns(file) + file.stationCount));
    }
    if (got == RowRead::kShort) {
      // A row cut short in the middle of the data is an error; the last row of a file
      // that is still being written only ends the data before it.
      if (MoreRowsFollow(in)) {
        std::fclose(in);
        FailRowLength(file, row, static_cast<int>(words.size()));
      }
      *diagnostics_ << "WARNING: station file " << file.name << " ends with the incomplete row "
                    << row << "; the input ends before it" << kEndEntry;
      break;
    }
    ++buffer.filled;
    if (got == RowRead::kEndOfData) break;
  }
  buffer.position = buffer.filled >= 1 ? 1 : 0;
  buffer.nextBlockOffset = std::ftell(in);
  buffer.linesBeforeNextBlock = row;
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
    // A file still being written is an input: the run ends with its data, but says so.
    if (!atEnd_) {
      char dates[96];
      std::snprintf(dates, sizeof dates,
                    "%04d-%02d-%02d %02d:%02d, before the end of the "
                    "model period %04d-%02d-%02d %02d:%02d",
                    file.date.year, file.date.month, file.date.day, file.date.hour,
                    file.date.minute, endDate.year, endDate.month, endDate.day, endDate.hour,
                    endDate.minute);
      *diagnostics_ << "WARNING: the station file " << file.name << " of " << inputName_
                    << " ends at " << std::string(dates) << ": the run ends there" << kEndEntry;
    }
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
