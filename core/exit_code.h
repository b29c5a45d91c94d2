// Exit codes of Hydmo. A fatal error is written as a "FATAL: " entry of the
// DiagnosticsStream and then an ExitCode is thrown; the number becomes the exit
// status of the job, so scripts that run the model rely on it.
#pragma once

namespace hydmo {

// The thrown value of a fatal error. No other exception type crosses components.
struct ExitCode {
  int code;
};

[[noreturn]] inline void ThrowExitCode(int code) {
  throw ExitCode{code};
}

namespace exit_codes {
inline constexpr int kNormalEnd = 0;
inline constexpr int kAllocation = 1;     // grid, stack or statistics allocation
inline constexpr int kNoControlFile = 2;  // usage
inline constexpr int kSiltingUpWithGlaciers = 2;
inline constexpr int kZoneCodeRange = 3;
inline constexpr int kTooManyZones = 4;
inline constexpr int kLogFileOpen = 5;
inline constexpr int kFlowTimesNodata =
    6;  // a sub-basin without a flow-time zone, or a bad travel time
inline constexpr int kAllZonesNodata = 7;
inline constexpr int kControlPointRow = 8;     // control point row outside the grid
inline constexpr int kControlPointColumn = 9;  // control point column outside the grid
inline constexpr int kCouplingValue = 10;
inline constexpr int kZoneParameterList = 10;  // per-zone parameters of a sub-model section
inline constexpr int kSubbasinTable = 10;      // sub-basin codes or parameters of a control section
inline constexpr int kFlowPathMethod = 10;     // surface routing method outside 1..6
inline constexpr int kControlFileClose = 11;
inline constexpr int kGridTable = 12;
inline constexpr int kStackLevels = 13;  // a read state stack of another level count
inline constexpr int kCouplingFileOpen = 14;
inline constexpr int kStatisticsOpen = 15;
inline constexpr int kStatisticsClose = 16;
inline constexpr int kControlFileKey = 17;
inline constexpr int kWriteError = 18;
inline constexpr int kReadError = 19;
inline constexpr int kGridOpen = 21;
inline constexpr int kGridFormat = 22;
inline constexpr int kGridValue = 22;  // a grid value the physics cannot use
inline constexpr int kGridClose = 23;
inline constexpr int kStackGeometry = 24;
inline constexpr int kNodataHole = 25;
inline constexpr int kOutputCreate = 26;
inline constexpr int kOutputClose = 27;
inline constexpr int kInputOpen = 28;
inline constexpr int kTableEntry = 29;
inline constexpr int kSoilLayers = 30;
inline constexpr int kLandUseCodeMissing = 31;
inline constexpr int kSoilCodeMissing = 32;
inline constexpr int kGridMissing = 33;
inline constexpr int kInflowDate = 36;    // row of an inflow file of another date
inline constexpr int kInflowOpen = 37;    // inflow file not opened
inline constexpr int kInflowSearch = 38;  // first row, start date or columns of an inflow file
inline constexpr int kRoutingDescriptionEnd = 38;  // control file ended in the routing descriptions
inline constexpr int kRoutingLineTooLong = 40;     // routing description line or text too long
inline constexpr int kInflowRead = 39;             // inflow file ended or unreadable during the run
inline constexpr int kRoutingCode = 41;  // sub-basin or tributary code of a routing description
inline constexpr int kInflowCode = 42;   // inflow code or mode of a routing description
inline constexpr int kNoRunoffForRouting = 43;  // channel routing without runoff arrays
inline constexpr int kScenarioData = 48;        // scenario point of an interpolator
inline constexpr int kStationFileRead = 49;     // station file, grid list or method line
inline constexpr int kNetCDFInputName = 50;
inline constexpr int kStationFileClose = 50;  // station file or grid list not closed
inline constexpr int kStartDateMissing = 51;  // model start date not in an input file
inline constexpr int kInputDate = 52;         // input record of another date
inline constexpr int kInterpolationMethod = 53;
inline constexpr int kAnisotropy = 54;  // anisotropy slope or ratio out of range
inline constexpr int kTracerRead = 56;
inline constexpr int kRunoffArraysMissing = 57;  // runoff arrays asked for before they exist
inline constexpr int kTooManyTracers = 58;
inline constexpr int kTracerNameClash = 59;
inline constexpr int kIrrigationWithoutRouting = 60;
inline constexpr int kFlowTimeFirstZoneEmpty = 61;  // flow-time zone 1 of a sub-basin without cells
inline constexpr int kTimeStepTooShort = 63;
inline constexpr int kStateFileWrite = 64;      // storage content file not opened or written
inline constexpr int kStateFileOpen = 64;       // storage content file not opened for reading
inline constexpr int kControlPointCreate = 62;  // control-point file of the soil model not created
inline constexpr int kSpecialOutputOpen = 65;
inline constexpr int kControlPointOpen = 65;  // control-point file of the soil model
inline constexpr int kCellSize = 66;
inline constexpr int kStationMesh = 70;         // stations not on a mesh of equal columns
inline constexpr int kStateFileContent = 71;    // storage content file of another set-up
inline constexpr int kStationFilesDiffer = 73;  // station files of one interpolator
inline constexpr int kRelCellAreaMissing = 74;
inline constexpr int kGlacierSetup = 80;  // glacier or permafrost section and cells
inline constexpr int kByteBlock = 81;
inline constexpr int kSplineAbscissas = 82;   // two equal abscissas of a spline
inline constexpr int kGlacierSubbasins = 84;  // one glacier's cells in two sub-basins
inline constexpr int kSoilModelMethod = 91;
inline constexpr int kOutputListOrder = 97;
inline constexpr int kKilledByUser = 98;
inline constexpr int kEndedOnRequest = 99;
inline constexpr int kConstructorException = 103;
inline constexpr int kSpecialOutputException = 104;
inline constexpr int kMultiLayerEntry = 110;
inline constexpr int kMultiLayerCounts = 111;
inline constexpr int kMultiLayerNoLayers = 112;
inline constexpr int kTooManyStrips = 120;
inline constexpr int kSoilMethodUnsupported = 131;
inline constexpr int kSuperpositionKey = 133;      // [RegionalSuperposition] keys
inline constexpr int kSuperpositionRegions = 134;  // region codes of an entity
inline constexpr int kSuperpositionWeights = 135;  // weights of an entity
inline constexpr int kDayOfYearRange = 150;
inline constexpr int kRiverLinkInvalid = 199;  // a river-link cell without a routed sub-basin
inline constexpr int kAltitudeCorrection = 152;
inline constexpr int kMonthlyDayNegative = 153;
inline constexpr int kMonthlyMonthRange = 154;
inline constexpr int kCloseAfterDump = 199;  // -closeAfterDump after a dump file
inline constexpr int kExpressionBlockOpen = 400;
inline constexpr int kExpressionBlockClose = 401;
inline constexpr int kExpressionBlockMissing = 402;
inline constexpr int kExpressionError = 403;
inline constexpr int kGroundwaterLakeSetup = 214;  // lakes of the groundwater model
inline constexpr int kLakeSetup = 215;  // lake cells of the soil model: pond_use or method
// Routing-only mode: the earlier run's runoff (Linux reports them as 120, 130 and 140).
inline constexpr int kRoutingOnlyInput = 1400;    // not opened, or not readable
inline constexpr int kRoutingOnlyColumns = 1410;  // not one column per sub-basin and the total
inline constexpr int kRoutingOnlyStart = 1420;    // the start date is not in it
inline constexpr int kTableFirstLine = 201;
inline constexpr int kTableFirstLinePosition = 202;
inline constexpr int kObservedDischargeFile = 203;     // observed-discharge table unreadable
inline constexpr int kInternalInflowTaken = 300;       // internal inflow fed by two abstractions
inline constexpr int kInternalSameSubbasin = 301;      // abstraction and inflow of one sub-basin
inline constexpr int kInternalInflowUnfed = 302;       // internal inflow without abstraction
inline constexpr int kInternalAbstractionLoose = 303;  // internal abstraction without inflow
inline constexpr int kMultiLayerCodeMissing = 311;
inline constexpr int kMultiLayerLayerCodes = 312;
inline constexpr int kDiagnosticsFile = 320;
inline constexpr int kSnowExtraBlock = 404;  // snow methods above 4 without their extra lines
inline constexpr int kSnowDepositionSlope = 405;
inline constexpr int kSnowDepositionFactor = 406;
inline constexpr int kSnowSlideSlope = 407;
inline constexpr int kSnowSlideParameter = 408;  // slide mass fraction, long-wave factors
inline constexpr int kExternalGridRead = 1001;
inline constexpr int kExternalGridMove = 1002;
inline constexpr int kCouplingInputGrid = 1003;
inline constexpr int kCouplingOutputGrid = 1004;
inline constexpr int kCouplingStatistic = 1005;
inline constexpr int kSpecialOutputXY = 1006;
inline constexpr int kSpecialOutputLevels = 1007;
inline constexpr int kSpecialOutputOutside = 1008;
inline constexpr int kStackLevelCount = 1010;
inline constexpr int kSpinUpGridMissing = 1030;
inline constexpr int kSpinUpClasses = 1031;
inline constexpr int kPreSpinUpTemperature = 1035;
inline constexpr int kPreSpinUpWithoutHeat = 1040;  // pre-spin-up without soil heat transfer
inline constexpr int kLayeredSnowWithoutHeat = 1041;
inline constexpr int kNoValidGridName = 1050;  // grid list without a grid to read
inline constexpr int kDumpFileCount = 1061;
inline constexpr int kNetCDFTooManyFiles = 1100;
inline constexpr int kCanopyEnergyInput = 1160;  // canopy energy balance without a snow input
inline constexpr int kInterceptionMethod = 1161;
// Data assimilation rules.
inline constexpr int kAssimilationListOpen = 1200;     // list file not opened
inline constexpr int kAssimilationDate = 1205;         // a reservoir record's date unreadable
inline constexpr int kAssimilationGridMissing = 1210;  // "grid-ID" names no grid
inline constexpr int kAssimilationLiquidSnow = 1211;   // split without the liquid snow storage
inline constexpr int kAssimilationSolidSnow = 1212;    // split without the solid snow storage
inline constexpr int kAssimilationGlacierGrid = 1214;  // weighing without a glacier grid
inline constexpr int kAssimilationSolidOnGlacier = 1215;
inline constexpr int kAssimilationLiquidOnGlacier = 1216;
inline constexpr int kAssimilationReservoir = 1220;  // "lake-ID" no lake, or an unknown format
inline constexpr int kAssimilationRule = 1299;       // a missing key or an unreadable record
inline constexpr int kModelTimeLegacy = 1300;
inline constexpr int kModelTimeKeys = 1301;
inline constexpr int kRegressionTimeStep = 1302;  // regression files with steps under an hour
}  // namespace exit_codes

}  // namespace hydmo
