// The entries of the grid catalogue (core/grid_catalogue.h): every grid and stack that a
// run publishes or looks up by name, with its unit, kind and publisher. "%d" in a pattern
// is the member's number (a vegetation layer, a level, a tracer), "%s" its instance.
// A grid that is also an input of the control file (an interpolated value or a standard
// grid) is listed under the control file.
#pragma once

#include "core/grid_catalogue.h"

namespace hydmo::grids {

using Kind = GridKind;
using By = GridProducer;
using Family = GridFamily;

// ---- the domain and what the configuration derives from it ----
inline constexpr CatalogueGrid kZoneGrid{"[zone_grid]", "zone code", Kind::kGrid,
                                         By::kConfiguration};
// The square brackets belong to the key, as they do in "[zone_grid]", so a lookup has to spell
// them out; "elevation_model" without them is another name.
inline constexpr CatalogueGrid kElevationModel{"[elevation_model]", "m", Kind::kGrid,
                                               By::kConfiguration};
// The cell size is held per cell and per direction, so code that needs a cell's width reads this
// grid and its twin for y instead of assuming one square size for the whole raster.
inline constexpr CatalogueGrid kCellSizeX{"CellSizeX", "m", Kind::kGrid, By::kConfiguration};
inline constexpr CatalogueGrid kCellSizeY{"CellSizeY", "m", Kind::kGrid, By::kConfiguration};
// The unit "1" marks a dimensionless value, here and in the entries below. This is therefore a
// ratio and not an area in m2, and it has to be multiplied by a reference area before it can turn
// a depth into a volume.
inline constexpr CatalogueGrid kRelCellArea{"RelCellArea", "1", Kind::kGrid, By::kConfiguration};
inline constexpr CatalogueGrid kCoordX{"CoordX", "m", Kind::kGrid, By::kConfiguration};
inline constexpr CatalogueGrid kCoordY{"CoordY", "m", Kind::kGrid, By::kConfiguration};
// In degrees, while the trigonometric functions of the C++ library take radians: a slope of 45 has
// to become about 0.785 before it goes into std::cos or std::tan.
inline constexpr CatalogueGrid kSlopeAngle{"slope_angle", "degrees", Kind::kGrid,
                                           By::kConfiguration};
inline constexpr CatalogueGrid kSlopeAspect{"slope_aspect", "degrees", Kind::kGrid,
                                            By::kConfiguration};
inline constexpr CatalogueGrid kMpiRegions{"MPIRegions", "process", Kind::kGrid,
                                           By::kConfiguration};
// The unit is plain text for a reader. Where a grid holds no physical quantity it says what the
// numbers stand for, as "strip list" or "process" do, so code cannot count on parsing it as a
// measure.
inline constexpr CatalogueGrid kMpiHelper{"MPIHelper", "strip list", Kind::kGrid,
                                          By::kConfiguration};
inline constexpr CatalogueGrid kMpiHalo{"MPIHalo", "process", Kind::kGrid, By::kConfiguration};
// Unit ids are labels. The mean of ids 4 and 8 is 6, a different unit, so such a grid may be
// copied or compared for equality but not averaged or interpolated.
inline constexpr CatalogueGrid kHydrologicResponseUnits{"HydrologicResponseUnits", "unit id",
                                                        Kind::kGrid, By::kConfiguration};
inline constexpr CatalogueGrid kMasterHydrologicResponseUnits{
    "MasterHydrologicResponseUnits", "unit id", Kind::kGrid, By::kConfiguration};
// Region layer 1 carries no number; layers 2 and 3 do.
inline constexpr CatalogueGrid kRegressionRegions{"regression_regions", "region code", Kind::kGrid,
                                                  By::kConfiguration};
// Number 2 gives "regression_regions2" and number 3 "regression_regions3". A loop over the region
// layers has to take kRegressionRegions for layer 1, since this pattern would turn 1 into
// "regression_regions1", which is not the key of that layer.
inline constexpr CatalogueGrid kRegressionRegionsOfLayer{
    "regression_regions%d", "region code", Kind::kGrid, By::kConfiguration, Family::kPerLayer};
// The weights have no unnumbered twin, unlike the regions: number 1 gives "regression_weights1"
// from this same pattern, so the special case for the first region layer must not be carried over
// to them.
inline constexpr CatalogueGrid kRegressionWeights{"regression_weights%d", "1", Kind::kGrid,
                                                  By::kConfiguration, Family::kPerLayer};
// The land-use parameters of every vegetation layer 1..n.
inline constexpr CatalogueGrid kLandUseOfLayer{"landuse%d", "land-use code", Kind::kGrid,
                                               By::kConfiguration, Family::kPerLayer};
// In metres here, whereas the soil model's output kRootDepthOutput is in mm: a depth of 0.8 in
// this grid corresponds to 800 in that one.
inline constexpr CatalogueGrid kRootDepth{"root_depth%d", "m", Kind::kGrid, By::kConfiguration,
                                          Family::kPerLayer};
// The word "degree" in the key is no angle: the unit is "1", so the value can go into a product as
// it stands and needs no conversion to radians.
inline constexpr CatalogueGrid kVegetationCover{"vegetation_coverage_degree%d", "1", Kind::kGrid,
                                                By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kLeafAreaIndex{"leaf_area_index%d", "1", Kind::kGrid,
                                              By::kConfiguration, Family::kPerLayer};
// A resistance in s/m is the reciprocal of a conductance in m/s: 50 s/m equals 0.02 m/s. Zero
// therefore has no finite conductance, which matters to code that divides by it.
inline constexpr CatalogueGrid kCanopyResistance{"SurfaceCanopyResistance%d", "s/m", Kind::kGrid,
                                                 By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kInterceptionResistance{
    "SurfaceIntercepResistance%d", "s/m", Kind::kGrid, By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kRoughnessLength{"RoughnessLength%d", "m", Kind::kGrid,
                                                By::kConfiguration, Family::kPerLayer};
// Start and stop are positions in the calendar year, whereas kVegetationDuration is a length of
// time. All three are plain numbers of days, so nothing but the unit text tells them apart.
inline constexpr CatalogueGrid kVegetationStart{"VegetationStart%d", "day of year", Kind::kGrid,
                                                By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kVegetationStop{"VegetationStop%d", "day of year", Kind::kGrid,
                                               By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kVegetationDuration{"VegetationDuration%d", "days", Kind::kGrid,
                                                   By::kConfiguration, Family::kPerLayer};
// Shares its unit with kForcingThreshold, so the sum and the threshold of the same vegetation
// layer can be compared directly. The chilling sum is counted in units of its own.
inline constexpr CatalogueGrid kForcingUnitSum{"SumOfForcingUnits%d", "forcing units", Kind::kGrid,
                                               By::kConfiguration, Family::kPerLayer};
// Has the same unit as kVegetationStart but a key of its own, so writing one of the two grids does
// not change the other.
inline constexpr CatalogueGrid kPhenologyStart{"Pheno_start%d", "day of year", Kind::kGrid,
                                               By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kChillingUnitSum{"SumOfChillingUnits%d", "chilling units",
                                                Kind::kGrid, By::kConfiguration, Family::kPerLayer};
inline constexpr CatalogueGrid kForcingThreshold{"FStar_ForcingThreshold%d", "forcing units",
                                                 Kind::kGrid, By::kConfiguration,
                                                 Family::kPerLayer};
// A stack among grids: the number in the key picks the vegetation layer, while the levels inside
// the stack hold several values for one cell. The two indices are independent, and code that walks
// the per-layer entries has to look at the kind before it reads a cell as a single value.
inline constexpr CatalogueGrid kMultipleStartTimes{
    "MultipleStartTimes%d", "day of year", Kind::kStack, By::kConfiguration, Family::kPerLayer};
// No "%d" in the key: one grid serves the whole cell, while the canopy and interception
// resistances above exist once per vegetation layer. A loop over the layers must not number this
// one.
inline constexpr CatalogueGrid kSurfaceEvaporationResistance{"SurfaceEvaporationResistance", "s/m",
                                                             Kind::kGrid, By::kConfiguration};
inline constexpr CatalogueGrid kAverageTemperature{"TemperatureAVG", "degC", Kind::kGrid,
                                                   By::kConfiguration};
// Constant and key are worded differently. The string is what a lookup by name compares, so its
// spelling has to stay as it is, while the constant may be renamed within the code.
inline constexpr CatalogueGrid kLeafFallStart{"StartDayOfLeaveFall", "day of year", Kind::kGrid,
                                              By::kConfiguration};
// The 7 is a fixed part of the key and not a member's number, since the pattern has no "%d" and no
// family is given.
inline constexpr CatalogueGrid kWeeklyMeanTemperature{"TemperatureMOVAVG7", "degC", Kind::kGrid,
                                                      By::kConfiguration};

// ---- inputs of the control file: interpolated values and standard grids ----
inline constexpr CatalogueGrid kPrecipitation{"precipitation", "mm", Kind::kGrid, By::kControlFile};
// In degC, as are the corrected and the night temperature below, but not the snow model's
// "snowtemp" and "surftemp", which are in K. Mixing them without the offset of 273.15 gives a
// wrong difference.
inline constexpr CatalogueGrid kTemperature{"temperature", "degC", Kind::kGrid, By::kControlFile};
// The 14 is literal text in this key and in the humidity and vapour pressure keys that end alike.
// These are separate inputs beside the plain ones and not members of a numbered family.
inline constexpr CatalogueGrid kTemperature14{"temperature_14", "degC", Kind::kGrid,
                                              By::kControlFile};
inline constexpr CatalogueGrid kWindSpeed{"wind_speed", "m/s", Kind::kGrid, By::kControlFile};
// Humidity is a fraction: 65 percent is stored as 0.65. A value in percent would enter any product
// with a vapour pressure 100 times too large.
inline constexpr CatalogueGrid kAirHumidity{"air_humidity", "1", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kAirHumidity14{"air_humidity_14", "1", Kind::kGrid,
                                              By::kControlFile};
// In hPa like the air pressure, so the two can be subtracted or divided without conversion.
// Formulas written for Pa need the factor 100: 12 hPa are 1200 Pa.
inline constexpr CatalogueGrid kVapourPressure{"vapor_pressure", "hPa", Kind::kGrid,
                                               By::kControlFile};
inline constexpr CatalogueGrid kVapourPressure14{"vapor_pressure_14", "hPa", Kind::kGrid,
                                                 By::kControlFile};
inline constexpr CatalogueGrid kAirPressure{"air_pressure", "hPa", Kind::kGrid, By::kControlFile};
// An energy per area and not a power, so the number depends on the length of the time step: 300
// W/m2 give 300 Wh/m2 in one hour but 50 Wh/m2 in ten minutes. Changing to W/m2 means dividing by
// the step in hours.
inline constexpr CatalogueGrid kNetRadiation{"net_radiation", "Wh/m2", Kind::kGrid,
                                             By::kControlFile};
inline constexpr CatalogueGrid kGlobalRadiation{"global_radiation", "Wh/m2", Kind::kGrid,
                                                By::kControlFile};
// Despite the word duration the unit is "1", so the value is a relative one and cannot be read or
// added up as hours or minutes.
inline constexpr CatalogueGrid kSunshineDuration{"sunshine_duration", "1", Kind::kGrid,
                                                 By::kControlFile};
// The geographic position of every cell, which the netCDF grids carry beside their values.
inline constexpr CatalogueGrid kLatitude{"latitude", "degrees north", Kind::kGrid,
                                         By::kControlFile};
// Counted towards the east, so a place 10 degrees west of the zero meridian is -10 or 350 in this
// unit. Code that compares two longitudes has to bring both to the same range first.
inline constexpr CatalogueGrid kLongitude{"longitude", "degrees east", Kind::kGrid,
                                          By::kControlFile};
// "%s" takes the instance in place of a number, which keeps the grids of several instances apart:
// the instance "a" gives "ScalingGrid_a" and "b" gives "ScalingGrid_b".
inline constexpr CatalogueGrid kScalingGrid{"ScalingGrid_%s", "1", Kind::kGrid, By::kControlFile,
                                            Family::kPerInstance};
// Not to be confused with kLandUseOfLayer: "landuse" is the input of the control file, while
// "landuse1", "landuse2" and so on are derived from it per vegetation layer by the configuration.
// Names have to be compared as a whole, because this key is a prefix of the others.
inline constexpr CatalogueGrid kLandUse{"landuse", "land-use code", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kAlbedo{"albedo", "1", Kind::kGrid, By::kControlFile};
// Codes of a table, to be treated as GridValues::kCodes when holes are filled: averaging soils 3
// and 5 would give 4, which names another soil or none.
inline constexpr CatalogueGrid kSoilTypes{"soil_types", "soil code", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kIrrigationCodes{"irrigation_codes", "irrigation code", Kind::kGrid,
                                                By::kControlFile};
// A zoning of its own in sub-basin codes, apart from "[zone_grid]" with its zone codes. A number
// found in one grid says nothing about the same number in the other.
inline constexpr CatalogueGrid kSoilModelZones{"zonegrid_soilmodel", "sub-basin code", Kind::kGrid,
                                               By::kControlFile};
inline constexpr CatalogueGrid kLakeCodes{"lake_codes", "lake code", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kRiverLinks{"river_links", "link code", Kind::kGrid,
                                           By::kControlFile};
inline constexpr CatalogueGrid kRiverDepth{"river_depth", "m", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kRiverWidth{"river_width", "m", Kind::kGrid, By::kControlFile};
// In 1/s, so that the product with a difference of heads in m is a flux per area in m/s: 1e-5 1/s
// times 0.2 m is 2e-6 m/s. The aquifer colmations below use the same unit.
inline constexpr CatalogueGrid kRiverBedColmation{"kolmation", "1/s", Kind::kGrid,
                                                  By::kControlFile};
// In seconds, whereas the vegetation and snow entries count in days: a flow time of 7200 is two
// hours.
inline constexpr CatalogueGrid kFlowTimes{"flow_times", "s", Kind::kGrid, By::kControlFile};
// The unit changes during the run: a cell read as 0.02 m holds 20 once the set-up has converted it
// to mm. Code has to know on which side of the set-up it runs, and a second conversion would make
// 20000 of the same cell.
inline constexpr CatalogueGrid kMaxPondingStorage{"max_ponding_storage", "m (mm after the set-up)",
                                                  Kind::kGrid, By::kControlFile};
// In mm without the change of unit that kMaxPondingStorage goes through, so a factor applied to
// that grid at the set-up must not be applied here as well.
inline constexpr CatalogueGrid kTopPondingStorage{"ponding_storage_top", "mm", Kind::kGrid,
                                                  By::kControlFile};
inline constexpr CatalogueGrid kDrainageDepth{"drainage_depth", "m", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kDrainageDistance{"drainage_distance", "m", Kind::kGrid,
                                                 By::kControlFile};
inline constexpr CatalogueGrid kClayDepth{"clay_depth", "m", Kind::kGrid, By::kControlFile};
// A power per area, unlike the radiation inputs in Wh/m2. The energy of a step is the value times
// its length: 0.05 W/m2 over 3600 s are 180 J/m2.
inline constexpr CatalogueGrid kLowerBoundaryHeatFlux{"HeatFlux_Lower_Boundary_Condition", "W/m2",
                                                      Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kSiltingUpSurfaceStorage{"SurfStorSiltingUp", "mm", Kind::kGrid,
                                                        By::kControlFile};
// Groundwater parameters of aquifer layer %d.
inline constexpr CatalogueGrid kGroundwaterStorageCoefficient{
    "gw_storage_coeff_%d", "1", Kind::kGrid, By::kControlFile, Family::kPerLayer};
// Conductivity is given separately for x and y, so an aquifer may conduct better in one direction
// than in the other. The number is the aquifer layer: layer 2 gives "gw_k_x_2" and "gw_k_y_2".
inline constexpr CatalogueGrid kGroundwaterConductivityX{"gw_k_x_%d", "m/s", Kind::kGrid,
                                                         By::kControlFile, Family::kPerLayer};
inline constexpr CatalogueGrid kGroundwaterConductivityY{"gw_k_y_%d", "m/s", Kind::kGrid,
                                                         By::kControlFile, Family::kPerLayer};
// The product of this thickness in m and a conductivity in m/s has the unit of the
// transmissivities further down, m2/s.
inline constexpr CatalogueGrid kAquiferThickness{"aquifer_thickness_%d", "m", Kind::kGrid,
                                                 By::kControlFile, Family::kPerLayer};
// The fixed head and the fixed flux are two kinds of boundary with different units, a height in m
// here and a rate in m/s in the next entry, so a value cannot be moved from one grid to the other.
inline constexpr CatalogueGrid kGroundwaterFixedHead{"gw_boundary_fix_h_%d", "m", Kind::kGrid,
                                                     By::kControlFile, Family::kPerLayer};
// A rate and not an amount per step: 1e-8 m/s over one hour is 3.6e-5 m, or 0.036 mm. It needs the
// step length before it can be set against grids in mm.
inline constexpr CatalogueGrid kGroundwaterFixedFlux{"gw_boundary_fix_q_%d", "m/s", Kind::kGrid,
                                                     By::kControlFile, Family::kPerLayer};
inline constexpr CatalogueGrid kGroundwaterColmation{"gw_kolmation_%d", "1/s", Kind::kGrid,
                                                     By::kControlFile, Family::kPerLayer};
// The layer number stands in the middle of the key: layer 1 gives "gw_1_colmation_frozen". Code
// that looks for the number at the end of a groundwater key would miss it here and in the unfrozen
// twin.
inline constexpr CatalogueGrid kFrozenColmation{"gw_%d_colmation_frozen", "1/s", Kind::kGrid,
                                                By::kControlFile, Family::kPerLayer};
inline constexpr CatalogueGrid kUnfrozenColmation{"gw_%d_colmation_unfrozen", "1/s", Kind::kGrid,
                                                  By::kControlFile, Family::kPerLayer};
// Glaciers and permafrost.
inline constexpr CatalogueGrid kIceFirn{"ice_firn", "1", Kind::kGrid, By::kControlFile};
inline constexpr CatalogueGrid kGlacierizedCells{"GlacierizedCells", "1", Kind::kGrid,
                                                 By::kControlFile};
// Glacier ids are labels like the other codes, so cells are grouped by equal values and the order
// or distance of two ids carries no meaning.
inline constexpr CatalogueGrid kGlacierCodes{"GlacierCodes", "glacier id", Kind::kGrid,
                                             By::kControlFile};
inline constexpr CatalogueGrid kDebrisOnGlaciers{"debris_on_glaciers", "1", Kind::kGrid,
                                                 By::kControlFile};
// The odd unit fits a thaw depth that grows with the square root of time: 0.05 multiplied by the
// root of 100 days is 0.5 m. The time has to be in days, since seconds would make the depth about
// 294 times too large.
inline constexpr CatalogueGrid kThawCoefficient{"ThawCoeffPermaFrost", "m/day^0.5", Kind::kGrid,
                                                By::kControlFile};
// The thaw depth as an input. The soil model publishes its own under kThawDepthOutput, also in m,
// so the two can be compared cell by cell without conversion.
inline constexpr CatalogueGrid kThawDepth{"PermafrostThawDepth", "m", Kind::kGrid,
                                          By::kControlFile};
// Inputs of the snow model's slides and energy balance.
inline constexpr CatalogueGrid kSlideFraction{"slidefraction%d", "1", Kind::kGrid, By::kControlFile,
                                              Family::kPerLayer};
inline constexpr CatalogueGrid kDepositionIndex{"deposition_index", "1", Kind::kGrid,
                                                By::kControlFile};
// In degC, while the snow model's kSnowSurfaceTemperature is in K. A melting surface is 0 here and
// 273.15 there, so one cannot replace the other without the offset.
inline constexpr CatalogueGrid kSurfaceTemperatureInput{"surfacetemperature", "degC", Kind::kGrid,
                                                        By::kControlFile};

// ---- the interpolators (per input, under the input's name) ----
inline constexpr CatalogueGrid kScenarioGrid{"scenariogrid_%s", "as the input", Kind::kGrid,
                                             By::kInterpolator, Family::kPerInstance};
// One grid per interpolated input: "precipitation" gives "CoordXRot_precipitation". The x and y
// keys have to be formed with the same input name, or a position would be put together from two
// different rotations.
inline constexpr CatalogueGrid kRotatedCoordX{"CoordXRot_%s", "m", Kind::kGrid, By::kInterpolator,
                                              Family::kPerInstance};
inline constexpr CatalogueGrid kRotatedCoordY{"CoordYRot_%s", "m", Kind::kGrid, By::kInterpolator,
                                              Family::kPerInstance};

// ---- radiation correction ----
inline constexpr CatalogueGrid kRadiationCorrectionFactor{"radiation_correction", "1", Kind::kGrid,
                                                          By::kRadiationCorrection};
// With values of 0 or 1 the mean over an area is the share of cells that hold 1: three such cells
// out of four give 0.75. Any other value in a single cell lies outside the stated range.
inline constexpr CatalogueGrid kShadow{"Shadow", "0 or 1", Kind::kGrid, By::kRadiationCorrection};
inline constexpr CatalogueGrid kInclinedRadiationSum{"Ieff_max", "Wh/m2", Kind::kGrid,
                                                     By::kRadiationCorrection};
// Published under its own key beside "temperature", so a sub-model decides by the name it looks up
// whether it works with the corrected values or with the input.
inline constexpr CatalogueGrid kCorrectedTemperature{"corr_temperature", "degC", Kind::kGrid,
                                                     By::kRadiationCorrection};
inline constexpr CatalogueGrid kNightTemperature{"temperature_night", "degC", Kind::kGrid,
                                                 By::kRadiationCorrection};

// ---- evapotranspiration (per layer 0..n: layer 0 holds the cell totals) ----
inline constexpr CatalogueGrid kPotentialTranspiration{
    "pot_transpiration%d", "mm", Kind::kGrid, By::kEvapotranspiration, Family::kPerLayerAndTotal};
// Member 0, "real_transpiration0", holds the cell total and the layers follow from 1. A sum over
// the layers has to start at 1, since starting at 0 would count the same water twice.
inline constexpr CatalogueGrid kRealTranspiration{
    "real_transpiration%d", "mm", Kind::kGrid, By::kEvapotranspiration, Family::kPerLayerAndTotal};
// The potential rate comes from the evapotranspiration, while kInterceptionEvaporation with its
// similar key is published by the interception. The two have different producers and may not be
// present in the same runs.
inline constexpr CatalogueGrid kPotentialInterceptionEvaporation{
    "potential_InterceptionEvap%d", "mm", Kind::kGrid, By::kEvapotranspiration,
    Family::kPerLayerAndTotal};
// No layer number here, in contrast to the transpiration: evaporation is kept once per cell, so
// there is neither a member 0 nor a member per vegetation layer to ask for.
inline constexpr CatalogueGrid kPotentialEvaporation{"potential_evaporation", "mm", Kind::kGrid,
                                                     By::kEvapotranspiration};
inline constexpr CatalogueGrid kRealEvaporation{"real_evaporation", "mm", Kind::kGrid,
                                                By::kEvapotranspiration};
inline constexpr CatalogueGrid kSnowEvaporation{"snow_evaporation", "mm", Kind::kGrid,
                                                By::kEvapotranspiration};
// In the same unit as the input kGlobalRadiation but under a separate key, so the uncorrected
// radiation stays available to code that looks for "global_radiation".
inline constexpr CatalogueGrid kCorrectedGlobalRadiation{"AspectCorrectedGlobalRadiation", "Wh/m2",
                                                         Kind::kGrid, By::kEvapotranspiration};
inline constexpr CatalogueGrid kCloudiness{"cloudiness", "1", Kind::kGrid, By::kEvapotranspiration};
// Its unit is "1", so in spite of the letters in the key this is no temperature, and no offset or
// conversion of degrees applies.
inline constexpr CatalogueGrid kSunshineMemory{"SSDTemp", "1", Kind::kGrid,
                                               By::kEvapotranspiration};

// ---- interception (per layer 0..n) and the snow in the canopy ----
inline constexpr CatalogueGrid kInterceptionStorage{"interception_storage%d", "mm", Kind::kGrid,
                                                    By::kInterception, Family::kPerLayerAndTotal};
inline constexpr CatalogueGrid kInterceptionEvaporation{
    "interception_evaporation%d", "mm", Kind::kGrid, By::kInterception, Family::kPerLayerAndTotal};
// Member 0, "throughfall0", is the cell total and the one that the ground input choices at the end
// name, since the ground below receives the water of the whole cell. A change to this key or
// family therefore reaches the code that uses those choices.
inline constexpr CatalogueGrid kThroughfall{"throughfall%d", "mm", Kind::kGrid, By::kInterception,
                                            Family::kPerLayerAndTotal};
// The canopy snow entries carry no layer number, unlike the interception storage above, so one
// grid each stands for the canopy of the whole cell.
inline constexpr CatalogueGrid kCanopySnowLoad{"Snow_canopy_load", "mm", Kind::kGrid,
                                               By::kInterception};
inline constexpr CatalogueGrid kCanopySnowAlbedo{"Snow_canopy_albedo", "1", Kind::kGrid,
                                                 By::kInterception};
// Counted in time steps and not in days as kSnowAge is: at an hourly step an age of 48 is two
// days, at a daily step it is 48 days. Comparing the two ages needs the step length.
inline constexpr CatalogueGrid kCanopySnowAge{"Snow_canopy_age", "steps", Kind::kGrid,
                                              By::kInterception};
inline constexpr CatalogueGrid kCanopySublimation{"Snow_canopy_sublim", "mm", Kind::kGrid,
                                                  By::kInterception};
inline constexpr CatalogueGrid kCanopySnowUnload{"Snow_canopy_unload_solid", "mm", Kind::kGrid,
                                                 By::kInterception};
// Solid and liquid water leaving the canopy are kept in two grids, both in mm, so code that treats
// snow and rain differently on the ground need not split a sum again.
inline constexpr CatalogueGrid kCanopyLiquidOutflow{"Snow_canopy_unload_liquid", "mm", Kind::kGrid,
                                                    By::kInterception};
// This grid and the sub-canopy humidity, radiation and wind have the units of the corresponding
// weather inputs (degC, 1, Wh/m2 and m/s), so they can stand in for those inputs without
// conversion.
inline constexpr CatalogueGrid kSubCanopyTemperature{"Snow_canopy_temperature", "degC", Kind::kGrid,
                                                     By::kInterception};
inline constexpr CatalogueGrid kSubCanopyHumidity{"Snow_canopy_rh", "1", Kind::kGrid,
                                                  By::kInterception};
inline constexpr CatalogueGrid kSubCanopyRadiation{"Snow_canopy_rad", "Wh/m2", Kind::kGrid,
                                                   By::kInterception};
inline constexpr CatalogueGrid kSubCanopyWind{"Snow_canopy_wind", "m/s", Kind::kGrid,
                                              By::kInterception};
// A power, while the sub-canopy radiation above is an energy per step. The numbers agree for a
// step of one hour only: in ten minutes 600 W/m2 are 100 Wh/m2. Convert one of them before adding
// the two.
inline constexpr CatalogueGrid kSubCanopyLongWave{"Snow_canopy_IR_radiation", "W/m2", Kind::kGrid,
                                                  By::kInterception};
inline constexpr CatalogueGrid kCanopyEnergyBalance{"Canopy_Energy_balance", "W/m2", Kind::kGrid,
                                                    By::kInterception};
inline constexpr CatalogueGrid kCanopyTemperature{"CEB_Canopy_Temperature", "degC", Kind::kGrid,
                                                  By::kInterception};
// Needs a key of its own because the current temperature is overwritten as the calculation goes
// on. Both are in degC, so their difference needs no offset.
inline constexpr CatalogueGrid kCanopyTemperatureOld{"CEB_Canopy_Temperature_Old", "degC",
                                                     Kind::kGrid, By::kInterception};
// A difference of temperatures, hence K and no offset: a change from -2 to 1 degC is 3 K. Adding
// 273.15 here, as for a temperature, would be wrong.
inline constexpr CatalogueGrid kCanopyTemperatureChange{"CEB_DUMMY", "K", Kind::kGrid,
                                                        By::kInterception};

// ---- snow, glaciers and permafrost ----
inline constexpr CatalogueGrid kSolidSnowStorage{"snowstorage_solid", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kLiquidSnowStorage{"snowstorage_liquid", "mm", Kind::kGrid,
                                                  By::kSnow};
// The key is not formed like those of its two parts: "snow_storage_total" has an underscore after
// "snow" that "snowstorage_solid" and "snowstorage_liquid" lack, so the three cannot be built from
// one prefix.
inline constexpr CatalogueGrid kTotalSnowStorage{"snow_storage_total", "mm", Kind::kGrid,
                                                 By::kSnow};
inline constexpr CatalogueGrid kSnowDays{"days_snow", "days", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowAge{"snow_age", "days", Kind::kGrid, By::kSnow};
// An absolute temperature in K. The layered snow of the soil columns keeps its temperatures in
// degC, so a cell at the melting point reads 273.15 here and 0 in kSnowLayerTemperature.
inline constexpr CatalogueGrid kSnowTemperature{"snowtemp", "K", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowSurfaceTemperature{"surftemp", "K", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowEnergyBalance{"EnergyBalance", "W/m2", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kMaxDeposition{"max_deposition", "mm", Kind::kGrid, By::kSnow};
// A cell address is split over two grids: the row stands here and its column at the same position
// in kElevationOrderColumn. The two have to be filled, reordered and passed on together, as
// neither names a cell alone.
inline constexpr CatalogueGrid kElevationOrderRow{"elev_order_row", "row", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kElevationOrderColumn{"elev_order_col", "column", Kind::kGrid,
                                                     By::kSnow};
// The masses of the slides are depths of water: 1 mm on 1 m2 is 1 kg. On a cell of 25 m by 25 m a
// mass of 10 mm is thus 6250 kg, and depths may be moved between cells unchanged only where the
// cell areas are equal.
inline constexpr CatalogueGrid kSlideInputMass{"input_mass", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSlideMobileMass{"mobile_mass", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSlideDeposition{"deposition", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowFraction{"snow_fraction", "1", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kRainFraction{"rain_fraction", "1", Kind::kGrid, By::kSnow};
// The ground input choices at the end name this grid, first or second depending on whether snow or
// interception takes its turn last. It has to stay declared above them.
inline constexpr CatalogueGrid kSnowcoverOutflow{"snowcover_outflow", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowMelt{"melt_from_snowcover", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kFirnMelt{"melt_from_firn", "mm", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kIceMelt{"melt_from_ice", "mm", Kind::kGrid, By::kSnow};
// The one stack among the snow entries, with several levels per cell. Code that goes through this
// group has to tell it from the plain grids by its kind.
inline constexpr CatalogueGrid kFirnStack{"firn_WE_stack", "mm", Kind::kStack, By::kSnow};
inline constexpr CatalogueGrid kGlacierMassBalance{"GlacierMassBalance", "mm", Kind::kGrid,
                                                   By::kSnow};
// The earlier balance has its own key and the same unit as kGlacierMassBalance, so the change in a
// cell is a plain difference: -800 now and -500 before give -300 mm.
inline constexpr CatalogueGrid kOldGlacierMassBalance{"OldGlacierMassBalance", "mm", Kind::kGrid,
                                                      By::kSnow};
// The entries for snow on glaciers have the units of their twins above. For the three storages the
// key is not the twin's with an ending: "snowstorage_solid" becomes "SolidSnowStorage_onGlacier",
// whereas "surftemp", "snowtemp" and "EnergyBalance" just take "_onGlacier".
inline constexpr CatalogueGrid kSolidSnowOnGlacier{"SolidSnowStorage_onGlacier", "mm", Kind::kGrid,
                                                   By::kSnow};
inline constexpr CatalogueGrid kLiquidSnowOnGlacier{"LiquidSnowStorage_onGlacier", "mm",
                                                    Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kTotalSnowOnGlacier{"TotalSnowStorage_onGlacier", "mm", Kind::kGrid,
                                                   By::kSnow};
inline constexpr CatalogueGrid kSurfaceTemperatureOnGlacier{"surftemp_onGlacier", "K", Kind::kGrid,
                                                            By::kSnow};
inline constexpr CatalogueGrid kSnowTemperatureOnGlacier{"snowtemp_onGlacier", "K", Kind::kGrid,
                                                         By::kSnow};
inline constexpr CatalogueGrid kEnergyBalanceOnGlacier{"EnergyBalance_onGlacier", "W/m2",
                                                       Kind::kGrid, By::kSnow};
// "Old" stands at the end of this key and of the glacier codes, but at the front of
// "OldGlacierMassBalance", so the name of an earlier state cannot be derived by one rule.
inline constexpr CatalogueGrid kOldGlacierizedCells{"GlacierizedCellsOld", "1", Kind::kGrid,
                                                    By::kSnow};
inline constexpr CatalogueGrid kOldGlacierCodes{"GlacierCodesOld", "glacier id", Kind::kGrid,
                                                By::kSnow};
inline constexpr CatalogueGrid kSnowMeltOnGlacier{"SnowMelt_onGlacier", "mm", Kind::kGrid,
                                                  By::kSnow};
inline constexpr CatalogueGrid kSnowEvaporationOnGlacier{"SnowEvaporation_onGlacier", "mm",
                                                         Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowFreeDays{"SnowFreeDaysGrid", "days", Kind::kGrid, By::kSnow};
inline constexpr CatalogueGrid kSnowCoverDays{"SnowCoverDaysGrid", "days", Kind::kGrid, By::kSnow};

// ---- silting-up ----
inline constexpr CatalogueGrid kSiltingUpDisposition{"SiltingUpDisposition", "m2/J", Kind::kGrid,
                                                     By::kSiltingUp};
inline constexpr CatalogueGrid kRainPause{"RainPause", "days", Kind::kGrid, By::kSiltingUp};
// Its unit J/m2 cancels the m2/J of kSiltingUpDisposition, so their product is dimensionless and
// can serve as an exponent: 0.001 m2/J times 500 J/m2 is 0.5.
inline constexpr CatalogueGrid kKineticEnergy{"KineticEnergy", "J/m2", Kind::kGrid, By::kSiltingUp};
inline constexpr CatalogueGrid kTimeSinceTillage{"TimeSinceLastSoilTillage", "days", Kind::kGrid,
                                                 By::kSiltingUp};
// The direct runoff caused by silting-up has its own key, apart from the soil model's
// "directflow". Both are in mm but have different producers.
inline constexpr CatalogueGrid kSiltingUpDirectRunoff{"DirectRunoffSiltingUp", "mm", Kind::kGrid,
                                                      By::kSiltingUp};

// ---- the unsaturated zone ----
// State of the columns: one level per soil layer.
inline constexpr CatalogueGrid kTheta{"theta", "1", Kind::kStack, By::kUnsaturatedZone};
inline constexpr CatalogueGrid kGeodeticHeads{"geodetic_heads", "m", Kind::kStack,
                                              By::kUnsaturatedZone};
// In m like the geodetic heads, so heights and heads can be combined without conversion. A
// pressure in hPa must be converted first: 1 hPa is about 0.0102 m of water.
inline constexpr CatalogueGrid kHydraulicHeads{"hydraulic_heads", "m", Kind::kStack,
                                               By::kUnsaturatedZone};
inline constexpr CatalogueGrid kSoilTemperature{"Soil_Temperature_Stack", "degC", Kind::kStack,
                                                By::kUnsaturatedZone};
inline constexpr CatalogueGrid kSoilIce{"Soil_SE_Stack", "1", Kind::kStack, By::kUnsaturatedZone};
// The flux through the bottom of each layer as the column solve leaves it: a rate, negative
// downward.
inline constexpr CatalogueGrid kLayerFluxes{"q_down", "m/s", Kind::kStack, By::kUnsaturatedZone};
// An amount per step in mm, whereas kLayerFluxes is a rate in m/s. In size, 1e-7 m/s over 3600 s
// are 0.36 mm, so comparing the two needs both the step length and the factor 1000.
inline constexpr CatalogueGrid kBottomFlux{"q_downext", "mm", Kind::kGrid, By::kUnsaturatedZone};
inline constexpr CatalogueGrid kGroundwaterDistance{"groundwater_distance", "m", Kind::kGrid,
                                                    By::kUnsaturatedZone};
// The groundwater table as a layer number, next to its distance in m above. One turns into the
// other only with the thicknesses of the soil layers, and a level must not be used as a depth.
inline constexpr CatalogueGrid kGroundwaterLevel{"groundwater_level", "layer", Kind::kGrid,
                                                 By::kUnsaturatedZone};
inline constexpr CatalogueGrid kThetaAtGroundwaterTable{"Theta_in_GWLEVEL", "1", Kind::kGrid,
                                                        By::kUnsaturatedZone};
inline constexpr CatalogueGrid kBaseflow{"baseflow", "mm", Kind::kGrid, By::kUnsaturatedZone};
// The stored water itself. The two control file entries with similar names, "max_ponding_storage"
// and "ponding_storage_top", are separate grids, and the first of them is in mm only after the
// set-up.
inline constexpr CatalogueGrid kPondingStorage{"ponding_storage", "mm", Kind::kGrid,
                                               By::kUnsaturatedZone};
// The lower boundary of the heat transport has two entries: this temperature in degC and the
// control file's heat flux in W/m2. They describe different conditions and are not
// interchangeable.
inline constexpr CatalogueGrid kLowerBoundaryTemperature{"T_Lower_Boundary_Condition", "degC",
                                                         Kind::kGrid, By::kUnsaturatedZone};
// Per-step outputs.
inline constexpr CatalogueGrid kRootZoneSoilWater{"SB_1_grid", "1", Kind::kGrid,
                                                  By::kUnsaturatedZone};
// The numbers in "SB_1_grid" and "SB_2_grid" are fixed text and not members of a family. The first
// is dimensionless and the second in mm, so no loop can treat the two alike.
inline constexpr CatalogueGrid kProfileSoilWater{"SB_2_grid", "mm", Kind::kGrid,
                                                 By::kUnsaturatedZone};
inline constexpr CatalogueGrid kMeanRootZoneTheta{"MeanThetaInRootZone", "1", Kind::kGrid,
                                                  By::kUnsaturatedZone};
inline constexpr CatalogueGrid kIrrigationAmounts{"irrigation_amounts", "mm", Kind::kGrid,
                                                  By::kUnsaturatedZone};
inline constexpr CatalogueGrid kMaxPumping{"Max_Pumping", "mm", Kind::kGrid, By::kUnsaturatedZone};
// Both irrigation limits are dimensionless like kRootZoneSoilWater, so they can be held against
// that grid directly, but not against kProfileSoilWater in mm.
inline constexpr CatalogueGrid kLowerIrrigationLimit{"SBLOW_grid", "1", Kind::kGrid,
                                                     By::kUnsaturatedZone};
inline constexpr CatalogueGrid kUpperIrrigationLimit{"SBHIGH_grid", "1", Kind::kGrid,
                                                     By::kUnsaturatedZone};
// A ratio per cell, whose mean is not the ratio of the area: cells with 1 of 2 mm and 4 of 4 mm
// have the mean 0.75, while 5 of 6 mm is 0.83. For an area, add up the amounts first and divide
// then.
inline constexpr CatalogueGrid kRealToPotentialEvapotranspiration{"ETR2ETP", "1", Kind::kGrid,
                                                                  By::kUnsaturatedZone};
inline constexpr CatalogueGrid kExternalGroundwaterTable{"GWTableExtern", "m", Kind::kGrid,
                                                         By::kUnsaturatedZone};
inline constexpr CatalogueGrid kWaterBalance{"Balance", "mm", Kind::kGrid, By::kUnsaturatedZone};
// The tangent of the slope and not its angle: 45 degrees in kSlopeAngle correspond to 1 here, and
// 10 degrees to about 0.176. Passing this value to std::tan again would distort it.
inline constexpr CatalogueGrid kSlopeTangent{"tangens_beta", "1", Kind::kGrid,
                                             By::kUnsaturatedZone};
inline constexpr CatalogueGrid kMacroporeInfiltration{"macropore_infiltration", "mm", Kind::kGrid,
                                                      By::kUnsaturatedZone};
// A whole number of sub-steps kept in a grid of measures. High counts show where the column solve
// had to divide the time step most.
inline constexpr CatalogueGrid kSubstepCount{"number_of_substeps", "count", Kind::kGrid,
                                             By::kUnsaturatedZone};
// In mm, while the configuration's kRootDepth is in m per vegetation layer. This output has no
// layer number, so it is one value per cell: a depth of 1.2 m reads 1200.
inline constexpr CatalogueGrid kRootDepthOutput{"ROOTgrid", "mm", Kind::kGrid,
                                                By::kUnsaturatedZone};
inline constexpr CatalogueGrid kGroundwaterRecharge{"groundwater_recharge", "mm", Kind::kGrid,
                                                    By::kUnsaturatedZone};
// Capillary rise and percolation are opposite movements with a grid each, so upward and downward
// water in the same cell do not cancel out in the output.
inline constexpr CatalogueGrid kCapillaryRise{"Capillar_Uprise", "mm", Kind::kGrid,
                                              By::kUnsaturatedZone};
inline constexpr CatalogueGrid kPercolation{"Percolation", "mm", Kind::kGrid, By::kUnsaturatedZone};
inline constexpr CatalogueGrid kDirectflow{"directflow", "mm", Kind::kGrid, By::kUnsaturatedZone};
inline constexpr CatalogueGrid kInterflow{"interflow", "mm", Kind::kGrid, By::kUnsaturatedZone};
inline constexpr CatalogueGrid kInfiltrationExcess{"infiltration_excess", "mm", Kind::kGrid,
                                                   By::kUnsaturatedZone};
inline constexpr CatalogueGrid kTotalInfiltration{"total_infiltration", "mm", Kind::kGrid,
                                                  By::kUnsaturatedZone};
// Excess by saturation arises where the soil can hold no more water, excess by infiltration where
// water arrives faster than the soil takes it in. The key "infiltration_saturation" reads much
// like "total_infiltration", so take care not to add it to the water that entered the soil.
inline constexpr CatalogueGrid kSaturationExcess{"infiltration_saturation", "mm", Kind::kGrid,
                                                 By::kUnsaturatedZone};
inline constexpr CatalogueGrid kFrozenSoilInGroundwater{"frozenSoilInGroundwater", "1", Kind::kGrid,
                                                        By::kUnsaturatedZone};
// The soil model's own result, kept apart from the input "PermafrostThawDepth" so that writing it
// leaves that grid as it was read.
inline constexpr CatalogueGrid kThawDepthOutput{"ThawDepthTMod", "m", Kind::kGrid,
                                                By::kUnsaturatedZone};
inline constexpr CatalogueGrid kDrainageFlow{"drainage_flow", "mm", Kind::kGrid,
                                             By::kUnsaturatedZone};
// A layer number, whereas the input kDrainageDepth is in m. The layer thicknesses are needed to
// get from one to the other.
inline constexpr CatalogueGrid kDrainageLevel{"drainage_level", "layer", Kind::kGrid,
                                              By::kUnsaturatedZone};
// Layered snow on the soil columns: one level per snow layer.
inline constexpr CatalogueGrid kLayeredSnowSolid{"SnowWaterEquivalentSolid", "mm", Kind::kStack,
                                                 By::kUnsaturatedZone};
inline constexpr CatalogueGrid kLayeredSnowLiquid{"SnowWaterEquivalentLiquid", "mm", Kind::kStack,
                                                  By::kUnsaturatedZone};
inline constexpr CatalogueGrid kSnowLayerThickness{"SnowLayerThickness", "m", Kind::kStack,
                                                   By::kUnsaturatedZone};
// Ties the stacks around it together: thickness in m times density in kg/m3 gives kg/m2, which is
// mm of water. A layer of 0.5 m at 200 kg/m3 holds 100 mm, so a change to one of the quantities
// has to keep the others in step.
inline constexpr CatalogueGrid kSnowDensity{"SnowDensity", "kg/m3", Kind::kStack,
                                            By::kUnsaturatedZone};
// A grid that points into the snow stacks: its value is a layer number, so it has to change
// together with them whenever a layer is added on top or melts away.
inline constexpr CatalogueGrid kUppermostSnowLayer{"upperIndexSnow", "layer", Kind::kGrid,
                                                   By::kUnsaturatedZone};
inline constexpr CatalogueGrid kSnowLayerTemperature{"Temperature_Stack_Snow", "degC", Kind::kStack,
                                                     By::kUnsaturatedZone};
// The water of the layered snow as the column solve sees it, published by the layered snow;
// the river re-infiltration's exchange carries them where they exist.
inline constexpr CatalogueGrid kSnowLayerTheta{"theta_Snow", "1", Kind::kStack,
                                               By::kUnsaturatedZone};
// This key, "theta_Snow" and "q_down_Snow" are the soil columns' keys with "_Snow" added. Units
// match as well, so heads of snow and soil can be compared across the surface.
inline constexpr CatalogueGrid kSnowLayerHydraulicHeads{"hydraulic_heads_Snow", "m", Kind::kStack,
                                                        By::kUnsaturatedZone};
// Breaks the pattern of its neighbours: the soil key is "geodetic_heads" but this one is
// "geodetic_height_Snow", so adding "_Snow" to the soil key does not find it.
inline constexpr CatalogueGrid kSnowLayerGeodeticHeights{"geodetic_height_Snow", "m", Kind::kStack,
                                                         By::kUnsaturatedZone};
// A rate in m/s like the soil columns' kLayerFluxes, and not an amount per step.
inline constexpr CatalogueGrid kSnowLayerFluxes{"q_down_Snow", "m/s", Kind::kStack,
                                                By::kUnsaturatedZone};
// The sums of the soil temperatures' pre-spin-up.
inline constexpr CatalogueGrid kFreezingDegreeDays{"FreezingDegreeDays", "degC days", Kind::kGrid,
                                                   By::kUnsaturatedZone};
// Degree days add the degrees above freezing day by day: days of 4, 6 and -2 degC give 10. The key
// begins with a small letter while "FreezingDegreeDays" has a capital, which matters where names
// are compared exactly.
inline constexpr CatalogueGrid kThawingDegreeDays{"thawingDegreeDays", "degC days", Kind::kGrid,
                                                  By::kUnsaturatedZone};
// A running sum although its unit is plain degC: 24 values of 5 add up to 120. It has to be
// divided by the number of values summed before it can be compared with a temperature.
inline constexpr CatalogueGrid kDailyTemperatureSum{"DailyTemperature", "degC", Kind::kGrid,
                                                    By::kUnsaturatedZone};
inline constexpr CatalogueGrid kAnnualTemperatureSum{"AnnualTemperature", "degC", Kind::kGrid,
                                                     By::kUnsaturatedZone};

// ---- groundwater (per aquifer layer) and surface routing ----
inline constexpr CatalogueGrid kRiverInfiltration{"river_infiltration", "mm", Kind::kGrid,
                                                  By::kUnsaturatedZone};
// Listed with the groundwater, but published by the unsaturated zone. The producer given in the
// entry counts and not the section heading it stands under.
inline constexpr CatalogueGrid kRiverExfiltration{"river_exfiltration", "mm", Kind::kGrid,
                                                  By::kUnsaturatedZone};
inline constexpr CatalogueGrid kGroundwaterHead{"gw_head_%d", "m", Kind::kGrid, By::kGroundwater,
                                                Family::kPerLayer};
// Layer 1 gives "gw_head_old_1", beside "gw_head_1" for the current head. Both begin with
// "gw_head_", so a search by that prefix would mix the present state with earlier ones.
inline constexpr CatalogueGrid kGroundwaterOldHead{"gw_head_old_%d", "m", Kind::kGrid,
                                                   By::kGroundwater, Family::kPerLayer};
// Registered twice: the heads of the sub-step before and of the previous iteration.
inline constexpr CatalogueGrid kGroundwaterOlderHead{"gw_head_old_old_%d", "m", Kind::kGrid,
                                                     By::kGroundwater, Family::kPerLayer};
// Transmissivity is conductivity times water-filled thickness: 1e-4 m/s over 20 m gives 2e-3 m2/s.
// x and y are kept apart because the conductivities are too.
inline constexpr CatalogueGrid kGroundwaterTransmissivityX{
    "gw_transmissivity_x_%d", "m2/s", Kind::kGrid, By::kGroundwater, Family::kPerLayer};
inline constexpr CatalogueGrid kGroundwaterTransmissivityY{
    "gw_transmissivity_y_%d", "m2/s", Kind::kGrid, By::kGroundwater, Family::kPerLayer};
// A rate in m/s, while kGroundwaterBalance is in mm. Over one day 1e-8 m/s adds up to 0.864 mm.
inline constexpr CatalogueGrid kGroundwaterFlowX{"gw_flow_x_%d", "m/s", Kind::kGrid,
                                                 By::kGroundwater, Family::kPerLayer};
inline constexpr CatalogueGrid kGroundwaterFlowY{"gw_flow_y_%d", "m/s", Kind::kGrid,
                                                 By::kGroundwater, Family::kPerLayer};
// No underscore before the number: layer 1 gives "gw_balance1", whereas the flows give
// "gw_flow_x_1". A name put together by hand in the manner of its neighbours would not match.
inline constexpr CatalogueGrid kGroundwaterBalance{"gw_balance%d", "mm", Kind::kGrid,
                                                   By::kGroundwater, Family::kPerLayer};
inline constexpr CatalogueGrid kGroundwaterLeakage{"gw_leakage_%d", "m/s", Kind::kGrid,
                                                   By::kGroundwater, Family::kPerLayer};
// Formed like the balance without an underscore, "aquifer_upper_limit1", although the thickness of
// the same layer is "aquifer_thickness_1".
inline constexpr CatalogueGrid kAquiferUpperLimit{"aquifer_upper_limit%d", "m", Kind::kGrid,
                                                  By::kGroundwater, Family::kPerLayer};
// The surface routing; the last four may come with the control file instead.
inline constexpr CatalogueGrid kSurfaceRoutingVelocity{
    "SurfaceRoutingVelocity", "direction; m/s; m", Kind::kStack, By::kSurfaceRouting};
// A volume per time and not a depth: 0.01 m3/s over 3600 s is 36 m3, which on a cell of 25 m by 25
// m is 57.6 mm. Comparing it with the routing's inflow and outflow in mm needs the cell area and
// the step length.
inline constexpr CatalogueGrid kSurfaceRoutingFluxes{"SurfaceRoutingFluxes", "m3/s", Kind::kStack,
                                                     By::kSurfaceRouting};
// The semicolon separates the units of different levels: some hold a count and others a share, as
// the velocity stack mixes directions, speeds and lengths. Sums or means across the levels of one
// cell are therefore meaningless.
inline constexpr CatalogueGrid kSurfaceRoutingWeights{"SurfaceRoutingWeights", "count; share",
                                                      Kind::kStack, By::kSurfaceRouting};
inline constexpr CatalogueGrid kSurfaceRoutingHead{"SurfaceRoutingHead", "m", Kind::kGrid,
                                                   By::kSurfaceRouting};
// The head before the current one, in the same unit, so that the change is a plain difference. It
// is a grid of its own because the current head is overwritten.
inline constexpr CatalogueGrid kSurfaceRoutingHeadOld{"SurfaceRoutingHeadOld", "m", Kind::kGrid,
                                                      By::kSurfaceRouting};
// The unit is m2/s, so in spite of the key this is neither a roughness length in m nor the
// coefficient of kSurfaceRoutingManning, and none of these can be put in place of another.
inline constexpr CatalogueGrid kSurfaceRoutingRoughnessX{"SurfaceRoutingRoughnessX", "m2/s",
                                                         Kind::kGrid, By::kSurfaceRouting};
inline constexpr CatalogueGrid kSurfaceRoutingRoughnessY{"SurfaceRoutingRoughnessY", "m2/s",
                                                         Kind::kGrid, By::kSurfaceRouting};
// The unit m^(1/3)/s is that of the reciprocal of Manning's n, so large values mean smooth ground:
// n = 0.04 corresponds to 25 here. A table of n values has to be inverted before it fills this
// grid.
inline constexpr CatalogueGrid kSurfaceRoutingManning{"SurfaceRoutingManningCoeff", "m^(1/3)/s",
                                                      Kind::kGrid, By::kSurfaceRouting};
// A curvature is the reciprocal of a radius: 0.01 1/m is a bend with a radius of 100 m, and 0 is a
// straight contour, for which no radius can be computed.
inline constexpr CatalogueGrid kPlanCurvature{"Plancurvature", "1/m", Kind::kGrid,
                                              By::kSurfaceRouting};
// Inflow and outflow are depths of water in mm on the cell, whereas the routing's fluxes are in
// m3/s and need the cell area to be compared with them.
inline constexpr CatalogueGrid kSurfaceRoutingInflow{"SurfaceRoutingQIn", "mm", Kind::kGrid,
                                                     By::kSurfaceRouting};
inline constexpr CatalogueGrid kSurfaceRoutingOutflow{"SurfaceRoutingQOut", "mm", Kind::kGrid,
                                                      By::kSurfaceRouting};
// 1 N/m2 is 1 Pa, so a shear stress computed from density, gravity, water depth and slope in SI
// units compares directly: 1000 x 9.81 x 0.01 x 0.05 is about 4.9.
inline constexpr CatalogueGrid kCriticalShearStress{"CriticalShearStress", "N/m2", Kind::kGrid,
                                                    By::kSurfaceRouting};

// ---- channel routing ----
inline constexpr CatalogueGrid kLakePrecipitation{"PrecOnLakes", "mm", Kind::kGrid,
                                                  By::kChannelRouting};

// ---- tracers of every sub-model (tracer %d, under the module name %s) ----
inline constexpr CatalogueGrid kStoredConcentration{
    "concstor_tracer_%d_%s", "as the tracer", Kind::kGrid, By::kEverySubModel, Family::kPerTracer};
// Takes two parts, first the tracer number and then the module name: tracer 2 of "snow_model"
// gives "concflux_tracer_2_snow_model". The order has to match the placeholders, as "%d" expects a
// number and "%s" a text.
inline constexpr CatalogueGrid kFluxConcentration{
    "concflux_tracer_%d_%s", "as the tracer", Kind::kGrid, By::kEverySubModel, Family::kPerTracer};

// The stored concentration of every tracer in the first aquifer layer of the groundwater
// model (%s its module name), which the soil columns take below their table.
inline constexpr CatalogueGrid kGroundwaterLayerConcentration{"concstor_tracer_%d_layer_1_%s",
                                                              "as the tracer", Kind::kGrid,
                                                              By::kGroundwater, Family::kPerTracer};

// The concentration of every tracer in the direct runoff and interflow of the soil model.
inline constexpr CatalogueGrid kDirectRunoffConcentration{
    "_CONC_QD_%d_", "as the tracer", Kind::kGrid, By::kUnsaturatedZone, Family::kPerTracer};
// The underscores at both ends belong to the key: tracer 1 gives "_CONC_QI_1_". There is no module
// name in it, unlike in the general tracer keys, so it does not tell two soil models apart.
inline constexpr CatalogueGrid kInterflowConcentration{"_CONC_QI_%d_", "as the tracer", Kind::kGrid,
                                                       By::kUnsaturatedZone, Family::kPerTracer};

// The concentration of every tracer in the water that enters the run.
inline constexpr CatalogueGrid kTracerInputConcentration{
    "concflux_tracer_%d_input", "as the tracer", Kind::kGrid, By::kControlFile, Family::kPerTracer};

// ---- choices that several sub-models read alike (the first present is taken) ----
// The water that reaches the ground: the outflow of whichever of snow and interception takes
// its turn last, else the precipitation; one choice per order of the two.
inline constexpr GridChoice kGroundInputWhenInterceptionFirst{
    kSnowcoverOutflow, kThroughfall.Member(0), kPrecipitation};
// The order is the rule: "throughfall0" comes first because here the interception acts last.
// Without interception the snow cover outflow is taken, without both the precipitation. The
// precipitation has to stay last, since in front it would hide what snow and canopy have held back
// or released.
inline constexpr GridChoice kGroundInputWhenSnowFirst{kThroughfall.Member(0), kSnowcoverOutflow,
                                                      kPrecipitation};
// Per tracer the concentration of the water that reaches the ground: of the interception,
// the snow or the irrigation water, else of the water that enters the run.
inline constexpr GridChoice kGroundInputConcentration{
    kFluxConcentration.EveryMember("interception_model"),
    kFluxConcentration.EveryMember("snow_model"), kFluxConcentration.EveryMember("irrigation"),
    kTracerInputConcentration.EveryMember()};

}  // namespace hydmo::grids
