# Example basin: the upland catchment of examples/jacksboro (README.md there).
# Run it in a copy of that folder (scripts/run-example.sh makes one): outputs go to output/.
# Daily steps, stamped at hour 24 of their day, from October 2013 to March 2014.

[output_interval]
24     progress interval in hours
1      warn when no station is in range
1      routed discharge in m3/s (0: mm per step)
0      min_to_int_end
timestep = 1440
WriteAsciiGrids = 1
DefaultOutputDirectory = output/

[output_list]
0      sub-basins listed for statistics of types 5 and 6

[coordinates]
36.59    latitude (degrees north)
-84.25   longitude (degrees east)
-90      reference meridian (degrees east): US Central time
0        time shift of the data time to local time (hours)

[meteo_data_count]
4

[meteo_names]
precipitation
temperature
wind_speed
temperature_lattice

[zone_grid]
zones.asc

[elevation_model]
dem.asc

# The albedo grid is made here and filled from the land-use table; the surface storage of
# the silting-up model starts empty. The snow and soil models sum their statistics over
# the sub-basins of "zonegrid_soilmodel", here the zone grid. "flow_times" holds every
# cell's travel time to its sub-basin's outlet in seconds (examples/make-jacksboro.py).
# The river cells, where at least 0.5 km2 drain through (rivers and brooks), have a depth
# (at least 2.5 m, below the soil profile) and width above 0 and their sub-basin's code
# in "river_links" (make-jacksboro.py --routing).
[standard_grids]
26
zones.asc zonegrid_soilmodel fillcode=0
flow_times.asc flow_times fillcode=0
river_depth.asc river_depth fillcode=0
river_width.asc river_width fillcode=0
river_links.asc river_links fillcode=0
landuse.asc landuse fillcode=1
soils.asc soil_types fillcode=1
albedo albedo fillcode=2 readcode=0 defaultValue=0.2
surfstor SurfStorSiltingUp fillcode=0
regions.asc regression_regions fillcode=1
thickness1 aquifer_thickness_1 fillcode=2 readcode=0 defaultValue=1
aquifer_thickness_2.asc aquifer_thickness_2 fillcode=1
kx1 gw_k_x_1 fillcode=2 readcode=0 defaultValue=1e-5
ky1 gw_k_y_1 fillcode=2 readcode=0 defaultValue=1e-5
kx2 gw_k_x_2 fillcode=2 readcode=0 defaultValue=2e-05
ky2 gw_k_y_2 fillcode=2 readcode=0 defaultValue=2e-05
storage1 gw_storage_coeff_1 fillcode=2 readcode=0 defaultValue=0.1
storage2 gw_storage_coeff_2 fillcode=2 readcode=0 defaultValue=0.15
fixh1 gw_boundary_fix_h_1 fillcode=2 readcode=0 defaultValue=-9999
gw_fixed_head_2.asc gw_boundary_fix_h_2 fillcode=0
fixq1 gw_boundary_fix_q_1 fillcode=2 readcode=0 defaultValue=-9999
fixq2 gw_boundary_fix_q_2 fillcode=2 readcode=0 defaultValue=-9999
gw_leakage_1.asc gw_kolmation_1 fillcode=0
lake_codes.asc lake_codes fillcode=0
max_ponding.asc max_ponding_storage fillcode=0
leakage kolmation fillcode=2 readcode=0 defaultValue=0.0001

[variable_grids]
0

[region_transition_distance]
500

[model_time]
startyear = 2013
startmonth = 10
startday = 1
starthour = 24
startminute = 0
endyear = 2014
endmonth = 3
endday = 31
endhour = 24
endminute = 0

# Interpolated inputs. Lines: method (1 inverse distance), station file, regression file
# (not used), result grid, write code, scaling factor, statistics file and code, nodata
# bound, weighting exponent, idw fraction (not used), maximum distance in m, anisotropy
# slope and ratio, lower limit and its replacement, upper limit and its replacement,
# scenario switch.
# Write codes: digit 1 = 3 writes the grid of the last step at the end of the run;
# digit 2 = 3 monthly sums, 7 monthly means, 5 the mean of the run; digit 3 = 3 the
# minimum and maximum of the run. Statistic code 2001: every sub-basin and the basin
# mean, one row per day.
[precipitation]
1
precipitation.txt
none
precipitation.asc
33
1.0
precipitation_zones.txt 2001
9998
2
0.5
100000
0
1
0
0
1000
1000
0

# Temperature: method 11, the elevation regression fitted to the stations of every day
# (lower and upper inversion height in m, tolerance in m, overlap, cluster range in m;
# with both heights above every station one lapse rate holds in the whole basin, with a
# horizontal trend from more than three stations), blended half and half (idw fraction)
# with the inverse distance.
[temperature]
11
temperature.txt
2000 2500 0 0 10
temperature.asc
373
1.0
temperature_zones.txt 2001
9998
2
0.5
100000
0
1
-100
-100
100
100
0

[wind_speed]
1
wind_speed.txt
none
wind_speed.asc
53
1.0
wind_speed_zones.txt 2001
9998
2
0.5
100000
0
1
0
0
100
100
0

# Temperature by bicubic splines (method 7) over the nine stations of a synthetic 3 x 3
# lattice (temperature_lattice.txt); cells outside the lattice take inverse distance.
[temperature_lattice]
7
temperature_lattice.txt
none
temperature_lattice.asc
373
1.0
temperature_lattice_zones.txt 2001
9998
2
0.5
100000
0
1
-100
-100
100
100
0

# Parameter tables. The land-use and soil classes are derived from the terrain by
# examples/make-jacksboro.py; their values are textbook values of such classes. Cropland
# is tilled on 5 April and 12 October; the grain-size fractions (sand, silt, clay and four
# coarser classes) serve the silting-up model.
[landuse_table]
3
1 cropland { method = VariableDayCount;
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;
  JulDays = 1, 110, 150, 200, 250, 366;
  Albedo = 0.25, 0.25, 0.20, 0.20, 0.25, 0.25;
  rsc = 80, 80, 55, 55, 80, 80;
  LAI = 0.5, 0.5, 3.5, 4.0, 0.5, 0.5;
  Z0 = 0.02, 0.02, 0.25, 0.25, 0.02, 0.02;
  VCF = 0.3, 0.3, 0.9, 0.9, 0.3, 0.3;
  RootDepth = 0.2, 0.2, 0.8, 0.8, 0.2, 0.2;
  AltDep = 0, 0, 0, 0, 0, 0;
  SoilTillage = 95, 285;
}
2 grassland { method = VariableDayCount;
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;
  JulDays = 1, 100, 160, 280, 366;
  Albedo = 0.23, 0.23, 0.20, 0.23, 0.23;
  rsc = 90, 70, 60, 80, 90;
  LAI = 1.0, 2.0, 4.0, 2.5, 1.0;
  Z0 = 0.03, 0.05, 0.10, 0.05, 0.03;
  VCF = 0.8, 0.9, 1.0, 0.9, 0.8;
  RootDepth = 0.4, 0.4, 0.6, 0.6, 0.4;
  AltDep = 0.025, 0.025, 0, -0.025, -0.025;
}
3 forest { method = VariableDayCount;
  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; LimitReduWet = 0.5;
  JulDays = 1, 105, 135, 290, 320, 366;
  Albedo = 0.15, 0.15, 0.14, 0.14, 0.15, 0.15;
  rsc = 120, 110, 75, 75, 110, 120;
  LAI = 1.0, 1.5, 5.5, 5.5, 1.5, 1.0;
  Z0 = 1.5, 1.5, 2.0, 2.0, 1.5, 1.5;
  VCF = 0.7, 0.7, 0.95, 0.95, 0.7, 0.7;
  RootDepth = 1.2, 1.2, 1.2, 1.2, 1.2, 1.2;
  AltDep = 0, 0.025, 0.025, -0.025, -0.025, 0;
}

# Two horizons: 0.3 m in three layers over 1.0 m in five.
[soil_table]
2
1 silt_loam {
  method = MultipleHorizons;
  layers = 3 5;
  ksat = 1.25e-6 6e-7;
  theta_sat = 0.45 0.43;
  theta_res = 0.067 0.067;
  alpha = 2.0 2.0;
  Par_n = 1.41 1.41;
  thickness = 0.1 0.2;
  GrainSizeDist = 0.20 0.65 0.15 0 0 0 0;
}
2 sandy_loam {
  method = MultipleHorizons;
  layers = 3 5;
  ksat = 1.23e-5 6e-6;
  theta_sat = 0.41 0.39;
  theta_res = 0.065 0.065;
  alpha = 7.5 7.5;
  Par_n = 1.89 1.89;
  thickness = 0.1 0.2;
  GrainSizeDist = 0.65 0.25 0.10 0 0 0 0;
}

# Sub-models: those not yet available are switched off.
[substance_transport]
0      switch
1440   time step in minutes

# A grid of its own, "precipitation_regional": the precipitation of the eastern region (2
# of regions.asc) raised by a fifth, blended across the border over the transition
# distance. No sub-model reads it; they take "precipitation", which stays as interpolated.
[RegionalSuperposition]
1      switch
1440   time step in minutes
NumberOfEntities = 1;
precipitation_regional {
  entityinputgrid = precipitation; regions = 1 2; weights = 1.0 1.2;
  outputgrid = precipitation_regional.asc; writecode = 33;
  outputtable = precipitation_regional_zones.txt; statcode = 2001;
}

# Precipitation corrected for the gauge's undercatch, on the grid after the interpolation
# and the regional superposition (at the stations when the superposition is off): factor = constant + slope * wind speed (m/s), for snow where the
# temperature is at or below the threshold, for rain above it.
[precipitation_correction]
1      switch
0.0    threshold temperature in degC
1.05   rain: constant
0.01   rain: slope per m/s
1.25   snow: constant
0.05   snow: slope per m/s

# Potential evapotranspiration after Hamon (the stations carry no humidity or radiation).
# Statistic code 2001 as for the interpolated inputs; write code 33: the grid of the last
# day and monthly sums.
[evapotranspiration]
1      switch
1440   time step in minutes
2      Methode fuer ETP: 2 Hamon
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2 0.2
0.5    fk - Coastfactor (WENDLING), not used by Hamon
etp.asc    Name of the ETP-Grids
33         Writegrid ETP
etp_zones.txt 2001   Name of ETP-stat.file
etr.asc    Name of the ETR-Grids
33         Writegrid ETR
etr_zones.txt 2001   Name of the ETR-stat.file
evaporation_potential.asc   Name of the evaporation_potential-grid
0          Writegrid EVAP
evaporation_potential_zones.txt 0   Name of the evaporation_potential-stat.files
evaporation_real.asc   Name of the evaporation_real grid
0          Writegrid evaporation real
evaporation_real_zones.txt 0   Name of the evaporation_real-stat.files
snow_evaporation.asc   Name of the snow evaporation grid
0          Writegrid snow evaporation
snow_evaporation_zones.txt 2001   Name of the snow evaporation stat.files
eip.asc    Name of the EIP-Grids
0          Writegrid EIP
eip_zones.txt 0   Name of EIP-stat.file
radiation_zones.txt 0   Name of the RGEX-stat.file
0.23 0.1 0.6 0.07          c0..c3: radiation ratio from sunshine duration
0.072 -0.808 1.749 -0.239  CS[0..3]: sunshine duration from radiation ratio
0.7 0.05   transmissivity: mean and annual amplitude
1500       elevation scale of the temperature amplitude, m
2 3 4 5 6 7 8 7 6 5 4 3   daily temperature amplitude of January..December, degC
0.6 0.1    day fraction of the amplitude and its annual variability
cloudiness_zones.txt 0
HamonCorrectionOpenWater = 1.0

# Snow by the temperature-index method (1): snow below 0.5 +- 1.0 °C, melt above 0 °C
# by the day's degree-day factor (monthly, mm/(°C·day)), liquid water held up to 10 % of
# the snow. Write codes as for the inputs; statistics code 2001 as for the inputs.
[snow_model]
1      switch
1440   time step in minutes
1      method: temperature index
1.0    transzone (°C)
0.5    T0R, rain/snow threshold (°C)
0.0    T0, melt threshold (°C)
0.1    CWH, water holding capacity
0.05   CRFR, refreezing coefficient
1.5 1.5 2.0 2.5 3.0 3.0 3.0 3.0 2.5 2.0 1.5 1.5   MonthlyDDF, January to December
1.5    MonthlyTempMeltFactor (methods 2, 3, 4)
0.2    MonthlyWindMeltFactor (methods 2, 3, 4)
0.01   z0 (m)
1.0    RMFMIN
3.0    RMFMAX
0.55   ALBsnow_min
0.85   ALBsnow_max
rain_fraction.asc
0
snow_rain_zones.txt 2001
snow_fraction.asc
0
snow_snowfall_zones.txt 2001
days_snow.asc
0
snow_days_zones.txt 2001
snow_age.asc
0
snow_age_zones.txt 2001
snow_albedo_zones.txt 2001
snowcover_outflow.asc
33
snowcover_outflow_zones.txt 2001
melt_from_snowcover.asc
0
snow_melt_zones.txt 2001
snowstorage_solid.asc
0
snowstorage_liquid.asc
0
snow_storage_total_zones.txt 2001
snow_storage_total.asc
373
1      readgrid: the snow where the spin-up left it

# Interception on one layer, evaporating at the potential transpiration (method 11, which
# runs before the snow model). The storage holds 0.2 mm per unit of leaf area index.
[interception_model]
1      switch
1440   time step in minutes
11     method
throughfall.asc   name outflow grid
33     write code outflow grid
throughfall_zones.txt 2001   name outflow statistics file
interception_evaporation.asc   name interception evaporation grid
0      write code interception evaporation grid
interception_evaporation_zones.txt 2001   name interception evaporation statistics file
interception_storage.asc   name interception storage grid
3      write code interception storage grid
interception_storage_zones.txt 2001   name interception storage statistics file
0.2    maximum water layer thickness, mm per unit of leaf area index
0      readgrid: the storages start empty, as the spin-up left them

# Silting-up of the tilled cropland with the default parameters A to H. Zones 2 to 10 take
# the minimum rain pause of zone 1.
[SiltingUpModel]
1      switch
1440   time step in minutes
2      method: the formula with the parameters A to H
sdisp_zones.txt 2001   statistics of the silting-up disposition SDISP
qdsu_zones.txt 2001    statistics of the direct runoff QDSU
sdisp.asc   silting-up disposition grid
0      its write code
rainpause.asc   rain pause grid
0      its write code
ekin.asc   kinetic energy grid
3      its write code
tsbb.asc   time since the last soil tillage grid
0      its write code
qdsu.asc   direct runoff grid
33     its write code
1 11   zone codes with a minimum rain pause of their own
2 2    minimum rain pause in days
1      readgrid: the storage grids where the spin-up left them
65.0   parameter A (I_0)
12.2   parameter B (I_inf)
0.52   parameter C (I_inf)
-0.64  parameter D (I_inf)
0.013  parameter E (C_v)
-1.03  parameter F (C_v)
0.7    parameter G (C_v)
-0.19  parameter H (C_v)

# The soil model: every cell's column of the soil table (0.3 m in three layers over 1.0 m
# in five) on the Richards equation, with sub-steps chosen from the layers' conductivity
# (method 3, at least 10 minutes each). The groundwater table starts at the top of the
# fifth layer (ini_gw_level 1.6: 8 layers / 1.6), no ponding, drains or clay layer.
# Statistic code 2001 as for the inputs; write codes 33 (last day, monthly sums) for the
# fluxes and 73 (last day, monthly means) for the states. The sub-basin parameters are
# invented, the same for all eleven sub-basins: storage constants of 6 h for direct
# runoff and 48 h for interflow, channel network density 1, baseflow parameters (unused
# while the groundwater model takes the water below the table: it hands the column its
# "baseflow" in every sub-step) and a fifth of the water leaving a snow pack of more than
# 10 mm as direct runoff.
[unsatzon_model]
1      switch
1440   time step in minutes
3      method: finite differences with dynamic sub-steps
2      surface water interaction: river re-infiltration across processes
1      ponding
0      drainage
0      clay layer
1e-8   k_sat of the clay layer (m/s)
1.6    ini_gw_level
soil_qdrain_zones.txt 0      QDRAIN statistics
soil_gw_distance_zones.txt 2001   GWSTAND statistics: groundwater table, m
soil_recharge_zones.txt 2001      GWN statistics: groundwater recharge, mm
soil_sb1_zones.txt 2001      SB_1_ statistics: root-zone soil moisture
soil_sb2_zones.txt 2001      SB_2_ statistics: soil water of the profile, mm
soil_root_zones.txt 0        ROOT statistics
soil_infex_zones.txt 2001    INFEX statistics: infiltration excess, mm
soil_pond_zones.txt 0        POND statistics
soil_qd_zones.txt 2001       QD statistics: direct runoff at the outlets, mm
soil_qi_zones.txt 2001       QI statistics: interflow at the outlets, mm
soil_qb_zones.txt 2001       QB statistics: baseflow, mm
soil_qg_zones.txt 2001       Qg statistics: total runoff, mm
soil_gwin_zones.txt 2001     GWIN statistics: water the columns take from the rivers, mm
soil_gwex_zones.txt 0        GWEX statistics
soil_macro_zones.txt 0       MACRO statistics
soil_infilt_zones.txt 2001   INFILT statistics: infiltration, mm
sb1.asc      name of the SB_1_grid
73           its write code
sb2.asc      name of the SB_2_grid
73           its write code
root.asc     name of the ROOTgrid
0            its write code
theta.stk    theta stack
0            its write code
hh.stk       hydraulic heads stack
0            its write code
hgeo.stk     geodetic heads stack
0            its write code
qdown.stk    q_down stack
0            its write code
gw_distance.asc   groundwater_distance
73                its write code
gw_theta.asc      Theta_in_GWLEVEL
0                 its write code
recharge.asc      groundwater_recharge
33                its write code
gw_level.asc      groundwater_level
0                 its write code
qdrain.asc        drainage_flow
0                 its write code
saturation.asc    infiltration_saturation
0                 its write code
infex.asc         infiltration_excess
0                 its write code
directflow.asc    directflow
33                its write code
interflow.asc     interflow
33                its write code
baseflow.asc      baseflow
33                its write code: the last day and the monthly sums (the water balance needs them)
gwin.asc          river_infiltration
0                 its write code
gwex.asc          river_exfiltration
0                 its write code
pond.asc          ponding_storage
3                 its write code: the last day (the water balance needs it)
uprise.asc        Capillar_Uprise
0                 its write code
percolation.asc   Percolation
0                 its write code
macro.asc         macropore_infiltration
0                 its write code
irrig.asc         irrigation_amounts
0                 its write code
0 0          control point: none
soil_qbottom.txt
soil_theta.txt
soil_hhyd.txt
soil_otherdata.txt
soil_etr.txt
soil_interflow.txt
1 11         sub-basin codes: the parameters of 1 hold for 1 to 10
6 6          kelsqd, h
48 48        kelsqi, h
1 1          channel network density
1 1          kelsqlat
0.5 0.5      QB-Red.Faktor, mm per day
0.2 0.2      SnowRunoff_fraction
1            readgrid: the soil columns, the runoff on its way and the channels where the spin-up left them
storage.ftz  name of the storage content file, written at the end of the run
600          minimum dynamic time step in secounds
soil_substeps_zones.txt 0   SUBSTEPS statistics
substeps.asc      number_of_substeps
0                 its write code

# Surface routing, method 1: the direct runoff of the soil model flows from cell to cell
# down the slope of dem.asc, split between the steepest direction and its two neighbours,
# in routing steps of 15 to 60 minutes, until it reaches a river cell ("river_depth" and
# "river_width" above 0, examples/make-jacksboro.py); what has not arrived by the end of
# the day stays on the surface ("SurfStorSiltingUp") for the soil model. The water that
# reached the rivers and the interflow pass the flow-time zones and the linear storages of
# the sub-basins (the parameters of [unsatzon_model]); their sum with the baseflow is the
# total runoff that the channel routing takes. The land uses carry no "SR_" parameters:
# every cell flows with a Strickler coefficient of 10 m^(1/3)/s and no crop resistance.
[SurfaceRoutingModel]
1      switch
1440   time step in minutes
1      method for flowpath-calculation: terrain slope, flow split
surface_qd_zones.txt 2001   QDSR: direct runoff that reached the rivers, mm
surface_qi_zones.txt 2001   QISR: interflow, mm
surface_qb_zones.txt 2001   QBSR: baseflow, mm
surface_qg_zones.txt 2001   QGSR: total runoff of the sub-basins, mm
surface_velocity.stk   stack: main direction, velocities (m/s), water surface (m)
3      its write code: the last day
surface_fluxes.stk     stack: outflow in the main direction and towards each neighbour (m3/s)
3      its write code: the last day
0.001  A_NL tolerance (m), crop resistance
20     A_NL iteration steps
0.001  velocity tolerance (m/s)
20     velocity iteration steps
900    shortest routing step (s)
3600   longest routing step (s)
0.01   crop roughness depth (m)
1.0    concentration factor
0      read control parameter (the soil model's read code decides)
surface_storage_zones.txt 2001   water on the surface, mm

[irrigation]
0      switch
1440   time step in minutes

# Groundwater in two layers: the soil profile (its thickness that of the soil table, its
# head the soil model's table in every sub-step) and an aquifer of 10 to 30 m below it
# (aquifer_thickness_2.asc, thicker under the valleys), of weathered and fractured rock:
# conductivity 1e-5 and 2e-5 m/s, storage 0.1 and 0.15 (invented). They leak into each
# other by the soil profile's vertical conductance (gw_leakage_1.asc: 5.24e-7 1/s under the
# silt loam, 5.23e-6 1/s under the sandy loam), and at the river cells, whose soil lies on
# the rivers' sand and gravel, by 1e-4 1/s. The aquifer gives its water up into the soil
# profiles, and at the river cells through their soil into the rivers (the soil model's
# baseflow QB, through the river bed's "kolmation"). Its head is held only at the seeps,
# where it would stand above the ground: at the ground (gw_fixed_head_2.asc).
# make-jacksboro.py --groundwater writes these grids from the elevation, zone, sub-basin,
# soil and river files and the soil table, and the heads the run starts from (read flag
# 1): the soil profile's at the soil model's starting table, 0.7 m deep; make-jacksboro.py
# --spin-up then runs the model over the year before this period, from heads at rest under
# 0.3 mm a day, and finds the seeps: the aquifer starts from the heads it left.
# Point successive over-relaxation gives the same
# heads on any number of processes. The fall of the first layer's head is the soil
# model's "baseflow" (m/s, baseflow.asc at the end of the run); the control point writes
# the heads of its cell and its four neighbours and the baseflow, per layer, each day.
[groundwater_flow]
1      switch
1440   time step in minutes
1      method: point successive over-relaxation
200    at most 200 iterations per layer and sub-step
0.0001 until no head changes by more than 0.1 mm
1      alpha: the new heads only (implicit)
1.5    over-relaxation factor
1      grid read flag: the heads of gw_head1.asc, gw_head2.asc and their _old files
2      layers: the soil profile and the aquifer below it
150 100  control point: row and column
gw_point.txt   control-point file
1      ponds
gw_head1.asc   heads of layer 1
3              written at the end of the run
gw_flowx1.asc  x-flows of layer 1
0              not written
gw_flowy1.asc  y-flows of layer 1
0              not written
gw_balance1.asc  balance of layer 1
33               at the end of the run, and the monthly sums
gw_head2.asc   heads of layer 2
73             at the end of the run, and the monthly means
gw_flowx2.asc  x-flows of layer 2
3              at the end of the run
gw_flowy2.asc  y-flows of layer 2
3              at the end of the run
gw_balance2.asc  balance of layer 2
33               at the end of the run, and the monthly sums

# ---- sub-models: written by examples/make-jacksboro.py --submodels ----
# Soil heat transfer (method 11: temperature and ice content updated together) in the
# columns of the soil table, with textbook thermal values of a mineral soil; the lower
# boundary at the deep soil temperature, from the elevation.
[heat_transfer]
1      switch
11     method: combined update of temperature and ice content
0      not used
0      not used
15.5   dTModLowBoundBase: lower boundary temperature at sea level, degC
-0.0065 dTModLapseRate, degC per m
800    dTModCDrySoil, J/(kg K)
1500   dTModRhoDrySoil, kg/m3
0.58   dTModLamDrySoil, W/(m K)
1e-10  dTModKmin: conductivity of frozen soil, m/s
0.5562 dTModLamWat, W/(m K)
2.33   dTModLamIce, W/(m K)
4187   dTModCWater, J/(kg K)
1940   dTModCIce20, J/(kg K) at -20 degC
2090   dTModCIce0, J/(kg K) at 0 degC
334000 dTModLatHeat, J/kg
1000   dTModRhoWater, kg/m3
1.22   dTModFactor of the freezing curve
0.5    dTModSEForStat
60     dTModShortestStep, s
3600   dTModLongestStep, s
1      dTModNFactorFreezing
1      dTModNFactorThawing
soil_temperature_point.txt   soil temperatures of the control point
soil_thaw_depth_zones.txt 2001   thaw depth, m
temper.stk   soil temperature stack, degC
3      its write code: the last day
thaw_depth.asc   thaw depth, m
3      its write code
se.stk   SE stack
0      not written

# Layered snow on the soil columns: the snow of the snow model in up to four layers of
# 0.15 m, through which its melt water seeps with the snow's own temperature. Date-stamped
# stacks are named by the first four letters of their names, so these differ in them.
[LayeredSnowModel]
1      switch
1      method
450    dLayeredSnowMaxDensity, kg/m3
550    dLayeredSnowMaxDensity, kg/m3
-1.0   dTOffsetFreshSnow: fresh snow this much colder than the air, degC
0      dDrainageDensitiySnow: no lateral flow in the snow
0.1    dWaterHoldingCapacity (as the snow model's CWH)
0      dSEeffectiveness in snow
1      dSEeffectivenessSoil
swes.stk   solid water per snow layer, mm
3      its write code
swel.stk   liquid water per snow layer, mm
3      its write code
tsnow.stk   snow temperature, degC
3      its write code
wcsnow.stk   water content of the snow layers
0      not written
hhsnow.stk   hydraulic heads of the snow layers
0      not written
zsnow.stk   elevation of the snow layer boundaries
0      not written
qsnow.stk   flux through the snow layers
0      not written
dsnow.stk   thickness of the snow layers, m
3      its write code
rhosnow.stk   density of the snow layers
0      not written
snow_upper_index.asc   uppermost snow layer
3      its write code

# One snow type: four layers of 0.15 m of a porous medium as coarse as snow, of at most
# 450 kg/m3 (DryDensity).
[LayeredSnowProperties]
1
1 snow {
  method = MultipleHorizons;
  layers = 4;
  ksat = 1e-4;
  theta_sat = 0.9;
  theta_res = 0.02;
  alpha = 10;
  Par_n = 2;
  thickness = 0.15;
  DryDensity = 450;
}

# The reservoir of sub-basin 9 as a lake on the cells of lake_codes.asc, full at the
# depth of max_ponding.asc (make-jacksboro.py --assimilation); the soil and groundwater
# models pond water on it.
[lake_model]
1      flow control
1      initialization: the grids stay as they are
0.08   albedo of open water
0.001  roughness length of open water, m
0      readgrid of the lake: V0 of the reservoir at a cold start (the storage content file of a warm one)

# The correction of the direct radiation for slope, aspect and the terrain's shade
# (method 1), every day in hourly sub-steps.
[radiation_correction]
1      switch
1440   time step in minutes
1      method: terrain shading, no corrected temperature
corr_temperature.asc   corrected temperature (methods 2 and 4)
0      not written
1.0    its scaling factor
radiation_correction.asc   inclined over horizontal direct radiation
3      its write code: the last day
shadow.asc   shade of the last sub-step
0      not written
1      computed every step
24     sub-steps of a day

# Data assimilation: on SNOW_SURVEY_DATE the snow cover of the whole basin is replaced
# by an invented snow survey, shared between liquid and solid water as each cell holds
# them (all solid where a cell has no solid snow); the lake at the reservoir starts the
# days of lake_levels.txt from the volume below the observed level (none where a level
# is missing). Both made by make-jacksboro.py --assimilation.
[data_assimilation]
1      switch
1440   time step in minutes
2      rules
grid {
  grid-ID = snow_storage_total;
  listfilename = snow_assimilation.txt;
  options = {
    split-into-liquid-and-solid = true;
    weighing-by-glacierized-fraction = false;
    default-liquid-percentage = 0;
  }
}
reservoir {
  lake-ID = 1;
  AverageWaterTable = 0;
  listfilename = lake_levels.txt;
}

# Special output: every day the snow water and the air temperature at the stations, and
# the soil temperature of the first, the fourth and the last layer at the outlet's
# station.
[special_output]
1      switch
1440   time step in minutes
numfiles = 1;
file {
header = snow_water_mm_air_temperature_degC_soil_temperature_degC;
filename = stations_series.txt;
entity {
ID = snow_storage_total;
Symbol = swe;
Xcoords = 731812.5, 748087.5, 736837.5, 735187.5, 743512.5, 744337.5;
Ycoords = 4056487.5, 4041337.5, 4041937.5, 4050862.5, 4054237.5, 4044187.5;
}
entity {
ID = temperature;
Symbol = t;
Xcoords = 731812.5, 748087.5, 736837.5, 735187.5, 743512.5, 744337.5;
Ycoords = 4056487.5, 4041337.5, 4041937.5, 4050862.5, 4054237.5, 4044187.5;
}
entity {
ID = Soil_Temperature_Stack;
Symbol = tsoil;
Xcoords = 731812.5, 731812.5, 731812.5;
Ycoords = 4056487.5, 4056487.5, 4056487.5;
Level = 1, 4, 8;
}
}

# ---- end of the sub-models written by make-jacksboro.py ----

# ---- channel routing: written by examples/make-jacksboro.py --routing ----
[routing_model]
1      switch
1440   time step in minutes
1 2000 20 24   specific discharges from 1 to 2000 l/s/km2 in 20 intervals, 24 sub-intervals a day
routed_discharge.txt 2001   routed discharge of every sub-basin (unit: [output_interval])
observed_discharge.txt   stand-in for an observed discharge (README)
1      column descriptor: one sub-basin compared
11 1   sub-basin 11, the outlet: value column 1
30     steps before the comparison begins
TG 6 (AE = 56.193750, AErel = 1)
SUMTRIB 1&4 (kh = 0.040, kv = 0.242, Bh = 9.97, Bv = 99.69, Th = 0.93, Mh = 30, Mv = 15, I = 0.00262, L = 5233, AE = 44.173125)
TG 8 (AE = 72.011250, AErel = 1)
SUMTRIB 2&5 (kh = 0.030, kv = 0.178, Bh = 11.87, Bv = 118.66, Th = 1.04, Mh = 30, Mv = 15, I = 0.00245, L = 3854, AE = 62.583750)
AL 1 = intern 0.5 0.3 1 m3/s
TG 9 (AE = 164.514375, AErel = 1)
SUMTRIB 6&8 (kh = 0.073, kv = 0.437, Bh = 16.98, Bv = 169.84, Th = 1.29, Mh = 30, Mv = 15, I = 0.00219, L = 9441, AE = 128.205000)
SP 1 file = reservoir_1.txt V0 = 1500000 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600
TG 10 (AE = 211.803750, AErel = 1)
SUMTRIB 3&9 (kh = 0.047, kv = 0.285, Bh = 20.66, Bv = 206.61, Th = 1.45, Mh = 30, Mv = 15, I = 0.00050, L = 6151, AE = 189.731250)
ZL 1 = intern (kh = 0.096, kv = 0.578, Bh = 3.0, Bv = 0.1, Th = 1.5, Mh = 40, Mv = 40, I = 0.00188, L = 12492, AE = 72.011250)
TG 11 (AE = 279.759375, AErel = 1)
OL 7 (kh = 0.030, kv = 0.178, Bh = 11.46, Bv = 114.61, Th = 1.02, Mh = 30, Mv = 15, I = 0.00202, L = 3852, AE = 58.376250)
OL 10 (kh = 0.029, kv = 0.177, Bh = 21.83, Bv = 218.30, Th = 1.50, Mh = 30, Mv = 15, I = 0.00204, L = 3821, AE = 211.803750)
AL 2 = extern abstraction_2.txt 1 0.2 0.5 m3/s
end of the routing descriptions

[abstraction_rule_reservoir_1]
4      # rows: stored volume (m3) and release (m3/s)
0 0
500000 0.5
2000000 3
3000000 8
# ---- end of the channel routing written by make-jacksboro.py ----
