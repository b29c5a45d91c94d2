/*
 * Reads how a reservoir releases water, either from a rule table or through a channel to another
 * reservoir, and computes its mean outflow over a routing step. ReadRules decides between the two,
 * and ComputeOutflow follows that choice with RuleOutflow or ConnectionOutflow. Both cut the step
 * into sub-steps, add inflow, release water and then let TakeAbstractions draw from what is left.
 * They work on copies of the stored volume and level, so the caller has to apply the result.
 * Abstraction volumes gather in abstractionSums_ during the sub-steps and become mean rates at the
 * end.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/diagnostics.h"
#include "core/exit_code.h"
#include "core/number_text.h"
#include "routing/abstraction.h"
#include "routing/reservoir.h"

namespace hydmo {

namespace {

constexpr int kRuleSectionFault = exit_codes::kTableEntry;  // 29
constexpr double kSecondsPerMinute = 60;
// A lake above this height over the table's entry at the row count releases at least its inflow.
constexpr double kOverflowMargin = 0.5;  // m
// With a rule table, mode-8 abstractions keep this share of the reference volume.
constexpr double kAbstractionFloorShare = 0.9;

// The number after the first '=' behind key, up to the next ';' or line end; an empty
// text when key is missing, with the reason in reason.
bool ConnectionValue(const std::string& block, const char* key, double& value,
                     std::string& reason) {
  const std::size_t at = block.find(key);
  if (at == std::string::npos) {
    reason = std::string(key) + " not found";
    return false;
  }
  const std::size_t eq = block.find('=', at);
  if (eq == std::string::npos) {
    reason = std::string(key) + ": no \"=\"";
    return false;
  }
  // The value may end with the block itself, hence the npos case below. "ChannelWidth = 12.5 ; m"
  // gives " 12.5 " here and "12.5" after trimming.
  const std::size_t stop = block.find_first_of(";\r\n", eq + 1);
  std::string text =
      block.substr(eq + 1, stop == std::string::npos ? std::string::npos : stop - eq - 1);
  const std::size_t first = text.find_first_not_of(" \t");
  const std::size_t last = text.find_last_not_of(" \t");
  // A blank value becomes an empty text and is then reported as not a number.
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  // A number at the start of the value, wholly one ("5,5" or "5x" is none); a "}" or a
  // comment after it is no part of it.
  std::size_t pos = 0;
  std::string word;
  if (ScanNumberWord(text, pos, value, word, EndsAtBrace) != ScanResult::kRead) {
    reason = std::string(key) + ": \"" + text + "\" is not a number";
    return false;
  }
  return true;
}

}  // namespace

void Reservoir::ReadRules(std::FILE* controlFile) {
  const std::string section = "[abstraction_rule_reservoir_" + std::to_string(code_) + "]";
  RuleTable::FindSection(controlFile, section, diagnostics_);
  const RuleSectionText text = rules_.Read(controlFile, section, true, diagnostics_);
  // Starts from defaults, so present stays false unless a block is read and passes every check
  // below.
  connection_ = HydraulicConnection{};
  if (text.connection) {
    const std::string head = "reading HydraulicConnection parameters for SP " +
                             std::to_string(code_) + ": some values could not be read\n";
    const std::string where =
        " (section " + section + ", block from line " + std::to_string(text.connectionLine) + ")";
    double target = 0;
    std::string reason;
    // Each key is searched from the start of the block, so their order there is free. The chain
    // stops at the first failure, so reason names that key.
    if (!ConnectionValue(text.connectionBlock, "TargetReservoir", target, reason) ||
        !ConnectionValue(text.connectionBlock, "ChannelWidth", connection_.width, reason) ||
        !ConnectionValue(text.connectionBlock, "ChannelBottom", connection_.bottom, reason) ||
        !ConnectionValue(text.connectionBlock, "ChannelLength", connection_.length, reason) ||
        !ConnectionValue(text.connectionBlock, "RoughnessCoeff", connection_.roughness, reason)) {
      Fail(head + reason + where, kRuleSectionFault);
    }
    // Width, length and roughness must be positive. ChannelBottom has no such check because it is
    // a height compared with water levels.
    if (connection_.width <= 0)
      Fail(head + "ChannelWidth must be above 0 m" + where, kRuleSectionFault);
    if (connection_.length <= 0)
      Fail(head + "ChannelLength must be above 0 m" + where, kRuleSectionFault);
    if (connection_.roughness <= 0)
      Fail(head + "RoughnessCoeff must be above 0" + where, kRuleSectionFault);
    connectionLine_ = text.connectionLine;
    connection_.targetReservoir = static_cast<int>(target);
    connection_.present = true;
    // With a connection the rule table is not used, so its row count goes unchecked.
    return;
  }
  if (rules_.rows <= 0) {
    Fail("section " + section + ", line 1: reservoir " + std::to_string(code_) +
             " has a row count of " + std::to_string(rules_.rows) +
             " and no HydraulicConnection block",
         kRuleSectionFault);
  }
  // RuleOutflow uses the row count as an index into the lake's levels, so 10 entries allow at most
  // 9 rows. The level/volume table must therefore be built before the rules are read.
  if (IsLake() && rules_.rows >= levelVolume_.Size()) {
    Fail("section " + section + ", line 1: the row count " + std::to_string(rules_.rows) +
             " of lake " + std::to_string(code_) + " must be below the " +
             std::to_string(levelVolume_.Size()) + " entries of its level/volume table",
         kRuleSectionFault);
  }
}

double Reservoir::ComputeOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                                 int abstractionCount, double inflowRate, double dt, int year,
                                 int month, int day, int hour, int minute) {
  if (abstractionCount < 0 || abstractions == nullptr) abstractionCount = 0;
  // Abstractions count from 1, so entry 0 stays unused. Clearing the sums on each call keeps
  // volumes of an earlier step out of the rates.
  abstractionSums_.assign(static_cast<std::size_t>(abstractionCount) + 1, 0.0);
  double total = 0;
  if (connection_.present) {
    total = ConnectionOutflow(waterBuffers, abstractions, abstractionCount, inflowRate, dt);
  } else {
    // Set before RuleOutflow, which takes the table's weights and activity from this date, as
    // TakeAbstractions does for its rates.
    date_ = ModelDate{minute, hour, day, month, year};
    if (rules_.rows > 0)
      total = RuleOutflow(waterBuffers, abstractions, abstractionCount, inflowRate, dt);
  }
  for (int i = 1; i <= abstractionCount; ++i) {
    Abstraction& abstraction = abstractions[i];
    // Volume over the whole step becomes a mean rate: 1800 m³ in 60 minutes gives 0.5 m³/s. Other
    // modes keep the value they had.
    if (abstraction.Mode() == AbstractionMode::kInternWithRuleFromReservoir)
      abstraction.SetValue(abstractionSums_[static_cast<std::size_t>(i)] /
                           (kSecondsPerMinute * dt));
  }
  return total;
}

void Reservoir::TakeAbstractions(const double* const* waterBuffers, Abstraction* abstractions,
                                 int abstractionCount, double referenceVolume, double floor,
                                 double& running) {
  // Earlier entries draw first, so when water is short the later ones go without.
  for (int i = 1; i <= abstractionCount; ++i) {
    Abstraction& abstraction = abstractions[i];
    if (abstraction.Mode() != AbstractionMode::kInternWithRuleFromReservoir) continue;
    double taken = abstraction.ApplyRuleTable(waterBuffers, referenceVolume, date_.year,
                                              date_.month, date_.day, date_.hour, date_.minute) *
                   subStepSeconds_;
    if (taken < 0) taken = 0;
    // With floor 900, running 950 and 80 wanted, only 50 is taken. A volume already below the
    // floor gives nothing.
    if (running - taken < floor) taken = std::max(running - floor, 0.0);
    running -= taken;
    abstractionSums_[static_cast<std::size_t>(i)] += taken;
  }
}

double Reservoir::RuleOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                              int abstractionCount, double inflowRate, double dt) {
  const RuleWeights w = rules_.Weights(date_.month, date_.day);
  const double volume = state_[0];
  runningVolumes_.push_back(volume);
  // Number of stored volumes that span the averaging hours: 24 h at 60-minute steps keeps 24. At
  // least the current volume stays.
  int keep = static_cast<int>(kSecondsPerMinute * runningAverageHours_ / dt);
  if (keep <= 0) keep = 1;
  while (static_cast<int>(runningVolumes_.size()) > keep) runningVolumes_.pop_front();
  double mean = volume;
  if (runningVolumes_.size() >= 2) {
    double sum = 0;
    for (const double v : runningVolumes_) sum += v;
    mean = sum / static_cast<double>(runningVolumes_.size());
  }
  const bool active =
      rules_.IsActive(w, hourShift_, date_.year, date_.month, date_.day, date_.hour);

  // Whole sub-steps only. A sub-step longer than the step gives 0, and the outflow is then 0.
  const int steps = static_cast<int>(kSecondsPerMinute * dt / subStepSeconds_);
  if (steps <= 0) return 0;
  const double dT = subStepSeconds_;
  const int rows = rules_.rows;
  const double lastIndex = rules_.index[static_cast<std::size_t>(rows)];
  const double cap = rules_.TargetCap(w);
  const bool useMean = runningAverageHours_ > 1;
  double running = volume;
  double total = 0;
  for (int s = 1; s <= steps; ++s) {
    running += inflowRate * dT;
    const double key = useMean ? mean : running;
    double q;
    // Judged by the running volume even when the mean is the key, and applied whether or not the
    // table is active.
    if (!rules_.flowIndex && running > lastIndex) {
      // Above the table: on along its last segment; a full reservoir passes its inflow.
      q = (running - lastIndex) * rules_.BlendSlope(w, rows - 1) + rules_.BlendValue(w, rows);
      if (IsLake()) {
        if (VolumeToLevel(running) >
            levelVolume_.levels[static_cast<std::size_t>(rows)] + kOverflowMargin)
          q = std::max(q, inflowRate);
      } else {
        q = inflowRate;
      }
    } else if (!rules_.flowIndex) {
      q = active ? rules_.LookUpByIndex(key, w) : 0.0;
    } else {
      q = active ? rules_.LookUpByValue(key, w) : 0.0;
    }
    // The cap comes last, so it also limits the flow of an overfull reservoir.
    if (cap > 0) q = std::min(q, cap);
    running -= q * dT;
    // With 300 m³ left, q = 10 and dT = 60 s, running becomes -300 and q drops to 5, which is just
    // the 300 m³ available.
    if (running < 0) q += running / dT;  // the deficit stays in the running volume
    // A deficit carried over from an earlier sub-step can push q below 0, and a rule table never
    // draws water in.
    q = std::max(q, 0.0);
    total += q / steps;
    // A mean above the running volume can put the floor over it, and then nothing is abstracted.
    const double reference = useMean ? mean : running;
    TakeAbstractions(waterBuffers, abstractions, abstractionCount, reference,
                     kAbstractionFloorShare * reference, running);
  }
  return total;
}

double Reservoir::ConnectionOutflow(const double* const* waterBuffers, Abstraction* abstractions,
                                    int abstractionCount, double inflowRate, double dt) {
  const ReservoirLink* target = nullptr;
  if (reservoirMap_ != nullptr) {
    // Looked up on each call, so the target need not be registered yet when the rules are read.
    const auto found = reservoirMap_->find(connection_.targetReservoir);
    if (found != reservoirMap_->end()) target = &found->second;
  }
  if (target == nullptr || target->level == nullptr) {
    Fail("section [abstraction_rule_reservoir_" + std::to_string(code_) + "], block from line " +
             std::to_string(connectionLine_) + ": no reservoir carries the code " +
             std::to_string(connection_.targetReservoir) + " of its TargetReservoir",
         kRuleSectionFault);
  }
  const int steps = static_cast<int>(kSecondsPerMinute * dt / subStepSeconds_);
  if (steps <= 0) return 0;
  const double dT = subStepSeconds_;
  const double bottom = connection_.bottom;
  // The target's level is read once and held for the whole step, while this reservoir's own level
  // moves with each sub-step.
  const double targetLevel = *target->level;
  const double area = balance_.area;
  const double levelBefore = level_;
  double volume = state_[0];
  double level = level_;
  double total = 0;
  for (int s = 1; s <= steps; ++s) {
    volume += inflowRate * dT;
    if (area > 0) level += inflowRate * dT / area;
    double q = ChannelFlow(level, targetLevel, connection_);
    if (area > 0) level -= q * dT / area;
    // Only a level that began the step above the bottom is held there. Being 0.03 m too low over
    // 10000 m² with dT = 60 s takes 5 m³/s off q. Without area the level never moves, so this
    // cannot apply.
    if (level < bottom && levelBefore > bottom) {
      // The level stops at the channel bottom.
      q -= (bottom - level) * area / dT;
      level = bottom;
    }
    // q keeps its sign here, with no limit at 0: a negative flow is water drawn from the target
    // and raises the volume.
    volume -= q * dT;
    if (volume < 0) q += volume / dT;
    total += q / steps;
    // The volume goes in twice, by value as the fixed reference for the rates and by reference as
    // the amount drawn down. Unlike with a rule table, the floor is 0, so abstractions may empty
    // the reservoir.
    TakeAbstractions(waterBuffers, abstractions, abstractionCount, volume, 0.0, volume);
  }
  return total;
}

}  // namespace hydmo
