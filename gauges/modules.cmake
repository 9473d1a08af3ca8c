# One call per module: its file name, version, description, sources and the
# platform import libraries it links. A module whose files are missing stops
# the configure step.
add_gauge_module(NAME Corvane DIR corvane VERSION 1.0.0.1
  DESCRIPTION "Fuel flow indicator, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/corvane/corvane.cpp)

add_gauge_module(NAME Halvex DIR halvex VERSION 1.0.0.0
  DESCRIPTION "Decision height warning lamp, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/halvex/halvex.cpp ${SOURCE_ROOT}/sound/wave.cpp ${SOURCE_ROOT}/sound/output.cpp
  LIBS kernel32 user32 dsound msvcrt)

add_gauge_module(NAME Tessaly DIR tessaly VERSION 1.0.0.0
  DESCRIPTION "Marker beacon lights, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/tessaly/tessaly.cpp)

add_gauge_module(NAME Mirrow DIR mirrow VERSION 1.0.0.0
  DESCRIPTION "Stall warning light, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/mirrow/mirrow.cpp)

add_gauge_module(NAME Zendor DIR zendor VERSION 1.0.0.0
  DESCRIPTION "Twin RPM indicator, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/zendor/zendor.cpp)
