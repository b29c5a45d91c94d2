// Reading of the "[SiltingUpModel]" section: positional values after the switch and the
// time step, the minimum rain pause per zone and, for method 3, the expression block.
#include <cstdio>
#include <string>
#include <vector>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/mpi_services.h"
#include "core/text_lines.h"
#include "vertical/silting_up_model.h"

namespace hydmo {

namespace {

constexpr const char* kErrorHead = "FATAL: \n-----------------error------------\n";
constexpr const char* kZoneGroupText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first "
    "AND the last subbasin code have\nto be specified with all their parameters like this:\n(if "
    "the smallest code is 1 and the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0."
    "01\t0.01\n0.1\t0.1\n..\t..\nThen, to all subcatchments with zone-codes ranging from 1 to 7 "
    "the \nparameters of subbasin 1 will be assigned!";
constexpr const char* kExpressionKeyword = "SiltingUpExpressions";

// An empty line counts as blank too. The "\r" is in the set so that a line from a file with
// Windows line ends still passes as blank when its carriage return is left on.
bool IsBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Blanks inside a piece go as well as those at its ends, so "Z = X * 2" becomes "Z=X*2". AssignsZ
// looks at fixed character positions and needs text in this form.
std::string WithoutBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text)
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') out.push_back(ch);
  return out;
}

// An assignment to Z: the name Z (in any case) followed by a single "=".
bool AssignsZ(const std::string& expression) {
  // "Z=X*2" passes and so does a bare "Z=", while "Z==1" is a comparison and fails. The size test
  // comes before the index into position 2.
  return expression.size() >= 2 && (expression[0] == 'Z' || expression[0] == 'z') &&
         expression[1] == '=' && (expression.size() == 2 || expression[2] != '=');
}

}  // namespace

// The values have no keys, so the order of the reads is the file format: moving, adding or
// dropping one makes every later read take the wrong value. The method line has to come first
// because it decides what is read at the end.
void SiltingUpModel::ReadSection() {
  SiltingUpParameters& p = parameters_;
  std::FILE* f = controlFile;
  ReadMethodLine();
  ReadControlPair(f, p.runoffStatistic.name, p.runoffStatistic.code,
                  "name of the statistics for direct runoff from silting up model (QDSU) ");
  // The rows follow the order of grids[5] and of OwnedGrid, since the loop below pairs label and
  // grid by index alone.
  static constexpr const char* kGridLabels[5][2] = {
      {"name of the silting-up-disposition-grid, ", "Writegrid for silting-up-disposition-grid, "},
      {"name of the RAINPAUSE-grid, ", "Writegrid for RAINPAUSE-grid, "},
      {"name of the EKIN-grid, ", "Writegrid for EKIN-grid, "},
      {"name of the TSBB-grid, ", "Writegrid for TSBB-grid, "},
      {"name of the QDSU-grid, ", "Writegrid for QDSU-grid, "}};
  for (int i = 0; i < 5; ++i) {
    ReadControlValue(f, p.grids[i].name, kGridLabels[i][0]);
    ReadControlValue(f, p.grids[i].code, kGridLabels[i][1]);
  }
  ReadZoneRainPauses();
  ReadControlValue(f, p.readGridFlag, "read control parameter for storage grids for ");
  readGridFlag = p.readGridFlag;
  // Only methods 2 and 3 have further values in the section. With any other method the
  // coefficients and expressions keep their defaults and nothing more is read.
  if (p.method == 2) {
    SiltingUpCoefficients& k = p.coefficients;
    ReadControlValue(f, k.A, "parameter A for method 2 (I_0) ");
    ReadControlValue(f, k.B, "parameter B for method 2 (I_inf) ");
    ReadControlValue(f, k.C, "parameter C for method 2 (I_inf) ");
    ReadControlValue(f, k.D, "parameter D for method 2 (I_inf) ");
    ReadControlValue(f, k.E, "parameter E for method 2 (C_v) ");
    ReadControlValue(f, k.F, "parameter F for method 2 (C_v) ");
    ReadControlValue(f, k.G, "parameter G for method 2 (C_v) ");
    ReadControlValue(f, k.H, "parameter H for method 2 (C_v) ");
  } else if (p.method == 3) {
    ReadExpressionBlock();
  }
}

// The first line holds the method; a line that does not begin with an integer selects
// method 1 and is itself the line of the disposition statistics.
void SiltingUpModel::ReadMethodLine() {
  SiltingUpParameters& p = parameters_;
  const char* label = "name of the statistics for silting disposition SDISP ";
  std::string line;
  bool found = false;
  // Leading blank lines are skipped. The loop ends with found true on the first line with content,
  // or with found false when the input runs out.
  while ((found = ReadLineWithoutEnd(controlFile, line)) && IsBlank(line)) {
  }
  if (!found) ReportControlFileError(label, moduleName_);
  // Any leading integer is taken as the method, with no range check here, and the disposition
  // statistic is then read separately as a name and code pair.
  if (ParseLeadingInt(line, p.method)) {
    method = p.method;
    ReadControlPair(controlFile, p.dispositionStatistic.name, p.dispositionStatistic.code, label);
    return;
  }
  p.method = method = 1;
  // The line is already consumed, so name and code are cut out of it by hand: "sdisp.stat 2" gives
  // the name "sdisp.stat" and the code 2. A line with a single word and nothing after it has no
  // code and is reported as an error.
  const std::size_t begin = line.find_first_not_of(" \t\r\n\v\f");
  const std::size_t end = line.find_first_of(" \t\r\n\v\f", begin);
  if (end == std::string::npos) ReportControlFileError(label, moduleName_);
  p.dispositionStatistic.name = line.substr(begin, end - begin);
  if (!ParseLeadingInt(line.substr(end), p.dispositionStatistic.code))
    ReportControlFileError(label, moduleName_);
}

// The message is written only when a diagnostics stream is set; the exit code is thrown in either
// case, so callers can rely on not getting control back.
void SiltingUpModel::FailZoneList(const std::string& head) {
  if (diagnostics_) *diagnostics_ << kErrorHead << head << kZoneGroupText << kEndEntry;
  ThrowExitCode(exit_codes::kZoneParameterList);
}

// Listed zones read their own pause; a zone between two listed ones copies the zone
// before it, and when the smallest zone is not listed it reads the first value for
// every zone up to the first listed one.
void SiltingUpModel::ReadZoneRainPauses() {
  SiltingUpParameters& p = parameters_;
  const int zones = zoneCount;
  // The code of the last zone record serves as the end mark of the code list. The list therefore
  // has to contain it, or the loop below goes on reading the numbers that follow as codes.
  const int largest = static_cast<int>(zoneRecords[zones].zoneCode);
  p.listedZoneCodes.assign(static_cast<std::size_t>(zones) + 1, -1);
  p.minimumRainPause.assign(static_cast<std::size_t>(zones) + 1, 0.0);
  // Used only for the error text: it names the last code accepted before the failure, or 0 when
  // none was.
  int lastCode = 0;
  int firstListed = 0;
  for (;;) {
    int code = 0;
    std::string text;
    const ScanResult scanned = ScanNumber(controlFile, code, text);
    if (scanned == ScanResult::kRefused)
      RefuseControlValue("zone codes with a minimum rain pause for ", moduleName_, text,
                         RefusalOf(code, text));
    if (scanned != ScanResult::kRead)
      FailZoneList("error reading code[" + std::to_string(lastCode) + "] for " + moduleName_);
    // The range tests on the code stand before the lookups because zoneIndex is indexed with it.
    // The index must also lie in 1..zones, as it addresses the two vectors sized above.
    if (code <= 0 || code > maxZoneCode || zoneIndex[code] <= 0 || zoneIndex[code] > zones) {
      FailZoneList("error! there is no code " + std::to_string(code) + " (from " + controlFileName +
                   ") for a subbasin in " + moduleName_);
    }
    const int index = zoneIndex[code];
    // A code listed twice just marks the same slot again and adds no further value to be read.
    p.listedZoneCodes[static_cast<std::size_t>(index)] = code;
    if (firstListed == 0) firstListed = index;
    lastCode = code;
    if (code == largest) break;
  }
  SkipRestOfLine(controlFile);

  // With five zones and the codes of zones 3 and 5 listed, the file holds two pauses: zone 1 reads
  // the first, zones 2, 3 and 4 copy it onward, and zone 5 reads the second. The loop must run
  // upward because each copy takes the value just set for the zone before.
  for (int index = 1; index <= zones; ++index) {
    const bool copies = index > 1 && (p.listedZoneCodes[static_cast<std::size_t>(index)] < 0 ||
                                      index <= firstListed);
    double& value = p.minimumRainPause[static_cast<std::size_t>(index)];
    if (copies) {
      value = p.minimumRainPause[static_cast<std::size_t>(index) - 1];
      continue;
    }
    std::string text;
    const ScanResult scanned = ScanNumber(controlFile, value, text);
    if (scanned == ScanResult::kRefused)
      RefuseControlValue("minimum rain pause for ", moduleName_, text, RefusalOf(value, text));
    if (scanned != ScanResult::kRead) {
      FailZoneList("error reading RainPause[" +
                   std::to_string(static_cast<int>(zoneRecords[index].zoneCode)) + "] for " +
                   moduleName_ + " (minimum rainpause)");
    }
  }
  SkipRestOfLine(controlFile);
}

void SiltingUpModel::ReadExpressionBlock() {
  auto fail = [&](const char* what, const char* bracket, int code) {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: error looking for " << what << " bracket \"" << bracket
                    << "\" after \"" << kExpressionKeyword << "\" in control file \""
                    << controlFileName << "\"" << kEndEntry;
    }
    ThrowExitCode(code);
  };
  auto missing = [&] {
    if (diagnostics_) {
      *diagnostics_ << "FATAL: no SiltingUpExpressios found (at least X, Y and Z must be "
                       "initialized) in control file \""
                    << controlFileName << "\"" << kEndEntry;
    }
    ThrowExitCode(exit_codes::kExpressionBlockMissing);
  };
  const std::string keyword = kExpressionKeyword;
  std::string line;
  for (;;) {
    // A blank line before the keyword ends the search just as the end of the file does. Other
    // lines are passed over, and the keyword must start in the first column.
    if (!ReadLineWithoutEnd(controlFile, line) || IsBlank(line)) missing();
    if (line.compare(0, keyword.size(), keyword) != 0) continue;

    // The opening bracket: on the keyword's line or alone on a following line.
    std::string body;
    const std::size_t at = line.find_first_not_of(" \t\r", keyword.size());
    // Anything but blanks after the keyword must begin with the bracket, so a longer word that
    // merely starts with the keyword also fails here.
    if (at != std::string::npos) {
      if (line[at] != '{') fail("opening", "{", exit_codes::kExpressionBlockOpen);
      body = line.substr(at + 1);
    } else {
      for (;;) {
        if (!ReadLineWithoutEnd(controlFile, line))
          fail("opening", "{", exit_codes::kExpressionBlockOpen);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        if (line[first] != '{') fail("opening", "{", exit_codes::kExpressionBlockOpen);
        body = line.substr(first + 1);
        break;
      }
    }
    // The body grows line by line until it holds a closing bracket, and blank lines are allowed
    // inside. An expression may span lines, because WithoutBlanks later removes the joining line
    // ends.
    while (body.find('}') == std::string::npos) {
      if (!ReadLineWithoutEnd(controlFile, line))
        fail("closing", "}", exit_codes::kExpressionBlockClose);
      body += '\n';
      body += line;
    }
    // Whatever follows the bracket on its line is dropped, so the next read starts on a new line.
    body.resize(body.find('}'));

    // Each piece ending in ";" is one expression; what follows the last ";" is ignored.
    std::vector<std::string> texts;
    std::size_t start = 0;
    // The body "X=1; Z = X*2; rest" yields "X=1" and "Z=X*2". Two semicolons in a row yield an
    // empty text, which is kept in the list.
    for (std::size_t end = body.find(';'); end != std::string::npos;
         start = end + 1, end = body.find(';', start)) {
      texts.push_back(WithoutBlanks(body.substr(start, end - start)));
    }
    // The search resumes below the closing bracket, so a later block can still supply the
    // expressions; if none does, it ends in missing().
    if (texts.empty()) continue;  // a block without ";" does not count
    bool assignsZ = false;
    for (const std::string& text : texts) assignsZ = assignsZ || AssignsZ(text);
    // One assignment to Z anywhere in the block is enough, whatever its position.
    if (!assignsZ) missing();
    parameters_.expressions.SetTexts(std::move(texts));
    return;
  }
}

}  // namespace hydmo
