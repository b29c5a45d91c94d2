# A small domain and a control file with every section, shared by the scripts that run
# whole model runs. Source it after lib.sh; `write_domain` writes the grids into the
# current directory, `control NAME` prints a control file in which the sub-model of
# section NAME (or none) is switched on, `spin_up SWITCH PRE REPEAT` its [SpinUp].
sections() {  # $1: the section switched on, or none
  for s in substance_transport RegionalSuperposition precipitation_correction \
    radiation_correction evapotranspiration snow_model interception_model SiltingUpModel \
    unsatzon_model SurfaceRoutingModel irrigation groundwater_flow routing_model \
    special_output data_assimilation; do
    if [[ $s == "$1" ]]; then v=1; else v=0; fi
    printf '[%s]\n%s   switch\n60   time step in minutes\n\n' "$s" "$v"
  done
}
grid() {  # 12 columns, 6 rows, the value in every cell
  printf 'ncols 12\nnrows 6\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n'
  for _ in 1 2 3 4 5 6; do
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12; do printf '%s ' "$1"; done
    printf '\n'
  done
}
control() {  # $1: the section switched on, or none
  printf '[output_interval]\n24\n1\n0\n60\ntimestep = 60\n\n[output_list]\n1\n5\n\n'
  printf '[coordinates]\n47.5\n8.25\n15\n1\n\n[meteo_data_count]\n0\n\n[meteo_names]\n\n'
  printf '[zone_grid]\nzones.asc\n\n[elevation_model]\ndem.asc\n\n[standard_grids]\n0\n\n'
  printf '[variable_grids]\n0\n\n[region_transition_distance]\n500\n\n'
  printf '[model_time]\nstartyear = 2001\nstartmonth = 3\nstartday = 2\nstarthour = 6\n'
  printf 'startminute = 0\nendyear = 2001\nendmonth = 12\nendday = 31\nendhour = 23\n'
  printf 'endminute = 0\n\n'
  printf '[landuse_table]\n1\n8 meadow 0.2 40 60 70 80 90 100 100 90 80 70 60 50 100 150 250 300 '
  printf '1 3 3 1 0.01 0.1 0.1 0.01 0.2 0.8 0.8 0.2 0.1 0.5 0.5 0.1 1.2 3.45\n\n'
  printf '[soil_table]\n1\n4 loam {\n method = MultipleHorizons;\n layers = 3;\n ksat = 1e-5;\n'
  printf ' theta_sat = 0.43;\n theta_res = 0.078;\n alpha = 3.6;\n Par_n = 1.56;\n'
  printf ' thickness = 0.1;\n}\n\n'
  sections "$1"
}
spin_up() {  # switch, pre-spin-up, repetitions; one class of the elevation
  printf '[SpinUp]\n%s   switch\n%s   pre-spin-up\n%s   repetitions\n1   grids\n' "$1" "$2" "$3"
  printf 'elevation_model 1000 none\n\n'
}
write_domain() {
  grid 5 >zones.asc
  grid 700 >dem.asc
  echo 1.0 >MpiSpeedFactor.dat
}
