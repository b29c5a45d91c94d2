// The global sections of the control file: output settings and list, coordinates,
// meteorological variables and the model period.
#include <mpi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/configuration.h"
#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/number_text.h"
#include "core/text_lines.h"
#include "core/unknown_key.h"

namespace hydmo {

namespace {

// Reads the next line of a key block with its leading blanks and tabs dropped.
// False when the block has ended: the file ended (a last line without line end
// counts as the end) or the line is blank.
bool ReadKeyLine(std::FILE* file, std::string& line) {
  if (!ReadLineWithEnd(file, line) || line.back() != '\n') return false;
  line.erase(0, line.find_first_not_of(" \t"));
  return line.find_first_not_of(" \t\r\n") != std::string::npos;
}

// The int after the first '=' of text: the word there (blanks before it skipped), wholly a
// whole number ("60x" is refused, not read as 60). word receives the word and rest, when
// given and the number is read, the text after it. kNone also when there is no '='.
ScanResult ReadIntAfterEquals(const std::string& text, int& value, std::string& word,
                              std::string* rest = nullptr) {
  word.clear();
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return ScanResult::kNone;
  std::size_t pos = equals + 1;
  const ScanResult result = ScanNumberWord(text, pos, value, word, EndsAtSemicolon);
  if (result == ScanResult::kRead && rest != nullptr) *rest = text.substr(pos);
  return result;
}

// The first white-space-delimited word after the first '='.
bool ReadWordAfterEquals(const std::string& text, std::string& word) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  const std::size_t begin = text.find_first_not_of(" \t\r\n\v\f", equals + 1);
  if (begin == std::string::npos) return false;
  const std::size_t end = text.find_first_of(" \t\r\n\v\f", begin);
  word = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  return true;
}

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int month, int year) {
  static constexpr int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

int Bounded(int value, int low, int high) {
  return value < low ? low : (value > high ? high : value);
}

}  // namespace

void Configuration::ReadOutputSettings(const std::string& fileName, OutputSettings& settings) {
  CloseControlFile();
  controlFile = std::fopen(fileName.c_str(), "rb");
  if (controlFile == nullptr) {
    *diagnostics_ << "FATAL: Error opening " << fileName << kEndEntry;
    ThrowExitCode(exit_codes::kInputOpen);
  }
  std::FILE* file = controlFile;

  // One number as "%d" or "%lf" reads it; a number that is not finite or does not fit
  // its type is refused, naming the key and the value as written.
  auto number = [&](auto& target, const std::string& what, const std::string& section) {
    std::string text;
    const ScanResult result = ScanNumber(file, target, text);
    if (result == ScanResult::kRefused)
      RefuseControlValue(what, " in " + section, text, RefusalOf(target, text));
    if (result != ScanResult::kRead) ReportControlFileError(what, "");
  };

  // Positional values, one per line; the rest of each line is free text.
  SeekSection("[output_interval]", true);
  number(settings.outputControl, "output control", "[output_interval]");
  SkipRestOfLine(file);
  number(settings.stationWarnings, "station warnings switch (2nd value of [output_interval])",
         "[output_interval]");
  if (settings.stationWarnings != 0) settings.stationWarnings = 1;
  SkipRestOfLine(file);
  number(settings.thirdOutputSwitch, "third output switch (3rd value of [output_interval])",
         "[output_interval]");
  if (settings.thirdOutputSwitch != 1) settings.thirdOutputSwitch = 0;
  SkipRestOfLine(file);
  number(settings.minToIntEnd, "min_to_int_end (4th value of [output_interval])",
         "[output_interval]");
  if (settings.minToIntEnd < 0) settings.minToIntEnd = 0;
  SkipRestOfLine(file);

  // Key lines up to a blank line; only the first key found in a line counts.
  static constexpr const char* kKeys[] = {"WriteAsciiGrids",        "WriteDoubleGrids",
                                          "WriteNetcdfGrids",       "InitialStateDirectory",
                                          "DefaultOutputDirectory", "timestep"};
  std::string line;
  while (ReadKeyLine(file, line)) {
    int key = 0;
    while (key < 6 && line.find(kKeys[key]) == std::string::npos) ++key;
    if (key == 6) {
      const std::string unknown = KeyOfLine(line);
      if (!unknown.empty()) WarnUnknownKey(diagnostics_, "[output_interval]", unknown, kKeys);
      continue;
    }
    const std::string what = std::string("value of ") + kKeys[key] + " in [output_interval]";
    int number = 0;
    std::string word;
    const ScanResult read =
        key == 3 || key == 4 ? ScanResult::kNone : ReadIntAfterEquals(line, number, word);
    if (read == ScanResult::kRefused) RefuseControlValue(what, "", word, RefusalOf(number, word));
    if (key < 3) {
      if (read != ScanResult::kRead || (number != 0 && number != 1)) {
        ReportControlFileError(what + " (0 or 1)", "");
      }
      bool& flag = key == 0   ? settings.writeAsciiGrids
                   : key == 1 ? settings.writeDoubleGrids
                              : settings.writeNetCDFGrids;
      flag = number == 1;
    } else if (key < 5) {
      std::string& directory = key == 3 ? settings.inputDirectory : settings.outputDirectory;
      if (!ReadWordAfterEquals(line, directory)) ReportControlFileError(what, "");
    } else {
      if (read != ScanResult::kRead) ReportControlFileError(what, "");
      settings.timeStep = number;
    }
  }

  SeekSection("[output_list]", true);
  int count = 0;
  number(count, "number of subbasins in output list", "[output_list]");
  SkipRestOfLine(file);
  settings.outputList.assign(1, 0);
  for (int i = 1; i <= count; ++i) {
    int code = 0;
    number(code, "codes in output-list", "[output_list]");
    SkipRestOfLine(file);
    settings.outputList.push_back(code);
  }
  for (int i = 1; i < settings.OutputListCount(); ++i) {
    if (settings.outputList[i] < settings.outputList[i + 1]) continue;
    *diagnostics_ << "FATAL: \nError in control file: order of subbasin codes in output_list!\n"
                     "if output should be written for a specified set of subbasins,\n"
                     "(specified by a statcode of 5 for averaging in time or 6 for summing in "
                     "time)\n"
                     "than the codes has to be arranged in ascendend order\n"
                     ".look in [output_list]\n"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kOutputListOrder);
  }

  SeekSection("[coordinates]", true);
  const struct {
    double* target;
    const char* what;
  } coordinates[] = {{&settings.latitude, "geographic latitude"},
                     {&settings.longitude, "geographic longitude"},
                     {&settings.referenceMeridian, "reference meridian"},
                     {&settings.timeShift, "time shift of data time to lokal time"}};
  for (const auto& value : coordinates) {
    number(*value.target, value.what, "[coordinates]");
    SkipRestOfLine(file);
  }
  // No place lies beyond the poles.
  if (settings.latitude < -90 || settings.latitude > 90) {
    *diagnostics_ << "FATAL: error in control file, geographic latitude in [coordinates]: "
                  << ExactNumberText(settings.latitude) << " lies outside -90 to 90 degrees"
                  << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileKey);
  }

  SeekSection("[meteo_data_count]", true);
  number(settings.meteoCount, "number of meteorological variables", "[meteo_data_count]");
  SkipRestOfLine(file);

  SeekSection("[meteo_names]", true);
  settings.meteoNames.assign(1, std::string());
  for (int i = 1; i <= settings.meteoCount; ++i) {
    std::string name;
    if (!ReadWord(file, name)) {
      ReportControlFileError("name of meteorological variable " + std::to_string(i), "");
    }
    SkipRestOfLine(file);
    settings.meteoNames.push_back(name);
  }

  controlFile = nullptr;
  if (std::fclose(file) != 0) {
    *diagnostics_ << "FATAL: error closing " << fileName << kEndEntry;
    ThrowExitCode(exit_codes::kControlFileClose);
  }
}

namespace {

// The folder of an output directory setting, which may end in a prefix of the file names:
// the part up to the last separator, else the working folder.
std::string FolderOf(const std::string& setting) {
  const std::size_t separator = setting.find_last_of("/\\");
  return separator == std::string::npos ? "." : setting.substr(0, separator + 1);
}

// 0 when the run can write into folder, else the system's error number.
int WritableFolderError(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return errno;
  if (!S_ISDIR(status.st_mode)) return ENOTDIR;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

}  // namespace

void Configuration::UseOutputSubfolder(const std::string& subfolder) {
  outputSubfolder_ = subfolder;
  outputDirectory = globalSettings.outputDirectory + subfolder;
}

void Configuration::CheckOutputDirectory() const {
  const std::string& setting = globalSettings.outputDirectory;
  const std::string folder = FolderOf(setting);
  int error = WritableFolderError(folder);
  if (error != 0) {
    if (mpiRank == 0) {
      *diagnostics_ << "FATAL: the outputs cannot be written into the folder " << folder << " ("
                    << (setting.empty()
                            ? std::string("the working folder: no DefaultOutputDirectory")
                            : "DefaultOutputDirectory = " + setting)
                    << " in [output_interval]): " << std::string(std::strerror(error)) << kEndEntry;
    }
    ThrowExitCode(exit_codes::kOutputCreate);
  }
  if (outputSubfolder_.empty()) return;
  // The subfolder is made by process 0 when missing; every process then checks it.
  const std::string subfolder = FolderOf(outputDirectory);
  int madeError = 0;
  if (mpiRank == 0 && ::mkdir(subfolder.c_str(), 0777) != 0 && errno != EEXIST) madeError = errno;
  if (MpiRunning()) MPI_Barrier(MPI_COMM_WORLD);
  error = madeError != 0 ? madeError : WritableFolderError(subfolder);
  if (error == 0) return;
  if (mpiRank == 0) {
    *diagnostics_ << "FATAL: the outputs cannot be written into the folder " << subfolder
                  << " (the folder " << outputSubfolder_ << " of "
                  << (setting.empty() ? std::string("the working folder")
                                      : "DefaultOutputDirectory = " + setting)
                  << ", where this run writes): " << std::string(std::strerror(error)) << kEndEntry;
  }
  ThrowExitCode(exit_codes::kOutputCreate);
}

void Configuration::ReadModelTime() {
  SeekSection("[model_time]", true);
  std::FILE* file = controlFile;
  if (globalSettings.timeStep != 0) {
    static constexpr const char* kKeys[10] = {"startminute", "starthour", "startday", "startmonth",
                                              "startyear",   "endminute", "endhour",  "endday",
                                              "endmonth",    "endyear"};
    int* const targets[10] = {&startDate.minute, &startDate.hour, &startDate.day, &startDate.month,
                              &startDate.year,   &endDate.minute, &endDate.hour,  &endDate.day,
                              &endDate.month,    &endDate.year};
    bool found[10] = {};
    std::string line;
    while (ReadKeyLine(file, line)) {
      // Several keys may share a line when they stand in this order.
      std::string rest = line;
      bool known = false;
      for (int k = 0; k < 10; ++k) known = known || line.find(kKeys[k]) != std::string::npos;
      if (!known) {
        const std::string unknown = KeyOfLine(line);
        if (!unknown.empty()) WarnUnknownKey(diagnostics_, "[model_time]", unknown, kKeys);
      }
      for (int k = 0; k < 10; ++k) {
        if (rest.find(kKeys[k]) == std::string::npos) continue;
        int value = 0;
        std::string word, after;
        const ScanResult read = ReadIntAfterEquals(rest, value, word, &after);
        // A value that is no whole number as a whole counts as not read (the keys' report
        // below ends the run), named here.
        if (read == ScanResult::kRefused) {
          *diagnostics_ << "ERROR: [model_time]: the value \"" << word << "\" of " << kKeys[k]
                        << " " << RefusalOf(value, word) << kEndEntry;
        }
        if (read != ScanResult::kRead) continue;
        *targets[k] = value;
        found[k] = true;
        rest = after;
      }
    }
    std::string missing;
    for (int k = 0; k < 10; ++k)
      if (!found[k]) missing += std::string(missing.empty() ? "" : ", ") + kKeys[k];
    if (!missing.empty()) {
      *diagnostics_ << "ERROR: [model_time]: no value could be read for " << missing << kEndEntry;
      ReportModelTimeKeys();
    }
  } else {
    const struct {
      int* target;
      const char* what;
    } values[8] = {{&startDate.hour, "starting hour in "},   {&startDate.day, "starting day in "},
                   {&startDate.month, "starting month in "}, {&startDate.year, "starting year in "},
                   {&endDate.hour, "end hour in "},          {&endDate.day, "and day in "},
                   {&endDate.month, "end month in "},        {&endDate.year, "end year in "}};
    for (const auto& value : values) {
      long number = 0;
      ReadControlValue(file, number, value.what);
      if (number < INT_MIN || number > INT_MAX) ReportControlFileError(value.what, ModuleName());
      *value.target = static_cast<int>(number);
    }
    startDate.minute = 0;
    endDate.minute = 0;
  }

  if (startDate.year < 1000) startDate.year += 1900;
  if (endDate.year < 1000) endDate.year += 1900;
  startDate.month = Bounded(startDate.month, 1, 12);
  endDate.month = Bounded(endDate.month, 1, 12);
  // The shared table follows the end year; each date is bounded by its own year.
  daysPerMonth[2] = IsLeapYear(endDate.year) ? 29 : 28;
  endDate.day = Bounded(endDate.day, 1, DaysInMonth(endDate.month, endDate.year));
  startDate.day = Bounded(startDate.day, 1, DaysInMonth(startDate.month, startDate.year));

  // Every date of the run is compared by its key: the period must lie where keys exist.
  const bool keyFormat = globalSettings.timeStep != 0;
  const struct {
    const ModelDate& date;
    const char* year;
    const char* hour;
  } dates[2] = {{startDate, "starting year in ", "starting hour in "},
                {endDate, "end year in ", "end hour in "}};
  for (const auto& d : dates) {
    ModelDate midnight = d.date;
    midnight.hour = 0;
    midnight.minute = 0;
    const bool yearFits = d.date.year >= 1 && DateKeyFits(midnight);
    if (yearFits && DateKeyFits(d.date)) continue;
    if (keyFormat) ReportModelTimeKeys();
    ReportControlFileError(yearFits ? d.hour : d.year, ModuleName());
  }

  // A period that ends before it starts would run one step and end as a success.
  if (ExactDateKey(endDate) < ExactDateKey(startDate)) {
    *diagnostics_ << (keyFormat ? "ERROR: " : "FATAL: ")
                  << "[model_time]: the model period ends before it starts: start "
                  << DateText(startDate) << ", end " << DateText(endDate) << kEndEntry;
    ThrowExitCode(keyFormat ? exit_codes::kModelTimeKeys : exit_codes::kControlFileKey);
  }
}

void Configuration::ReportModelTimeKeys() {
  *diagnostics_ << "ERROR: one or more values of start and end time couldn't be read in "
                   "section "
                << "[model_time]"
                << "\n"
                << "when using the optional parameter timestep in section [output_interval], "
                   "the start and end date/time must be provided in the new format of key = "
                   "value pairs like this:\n"
                << "[model_time]"
                << "\n"
                << "startminute = $startminute\n"
                << "starthour = $starthour\n"
                << "startday = $startday\n"
                << "startmonth = $startmonth\n"
                << "startyear = $startyear\n"
                << "endminute = $endminute\n"
                << "endhour = $endhour\n"
                << "endday = $endday\n"
                << "endmonth = $endmonth\n"
                << "endyear = $endyear\n"
                << "\n(or, of course, by using the actual values without using variables)"
                << kEndEntry;
  ThrowExitCode(exit_codes::kModelTimeKeys);
}

}  // namespace hydmo
