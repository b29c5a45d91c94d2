# Example basin: the upland catchment of examples/jacksboro (README.md there).
# Run it in a copy of that folder (scripts/run-example.sh makes one): outputs go to output/.
# Daily steps, stamped at hour 24 of their day, from October 2013 to March 2014.

[output_interval]
24     progress interval in hours
1      warn when no station is in range
0      third output switch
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
3

[meteo_names]
precipitation
temperature
wind_speed

[zone_grid]
zones.asc

[elevation_model]
dem.asc

# The albedo grid is made here and filled from the land-use table.
[standard_grids]
3
landuse.asc landuse fillcode=1
soils.asc soil_types fillcode=1
albedo albedo fillcode=2 readcode=0 defaultValue=0.2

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

[temperature]
1
temperature.txt
none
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

# Parameter tables. The land-use and soil classes are derived from the terrain by
# examples/make-jacksboro.py; their values are textbook values of such classes.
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
}

# Sub-models: switched off until they are available.
[substance_transport]
0      switch
1440   time step in minutes

[RegionalSuperposition]
0      switch
1440   time step in minutes

[precipitation_correction]
0      switch
1440   time step in minutes

[radiation_correction]
0      switch
1440   time step in minutes

[evapotranspiration]
0      switch
1440   time step in minutes

[snow_model]
0      switch
1440   time step in minutes

[interception_model]
0      switch
1440   time step in minutes

[SiltingUpModel]
0      switch
1440   time step in minutes

[unsatzon_model]
0      switch
1440   time step in minutes

[SurfaceRoutingModel]
0      switch
1440   time step in minutes

[irrigation]
0      switch
1440   time step in minutes

[groundwater_flow]
0      switch
1440   time step in minutes

[routing_model]
0      switch
1440   time step in minutes

[special_output]
0      switch
1440   time step in minutes

[data_assimilation]
0      switch
1440   time step in minutes
