# One call per module: its file name, version, description, sources and the
# platform import libraries it links.
set(MODULES_PRESENT "")
macro(gauge_if_present dir)
  if(EXISTS ${SOURCE_ROOT}/gauges/${dir}/${dir}.cpp AND EXISTS ${SOURCE_ROOT}/gauges/${dir}/${dir}.rc)
    add_gauge_module(${ARGN})
  endif()
endmacro()

gauge_if_present(corvane NAME Corvane DIR corvane VERSION 1.0.0.1
  DESCRIPTION "Fuel flow indicator, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/corvane/corvane.cpp)

gauge_if_present(halvex NAME Halvex DIR halvex VERSION 1.0.0.0
  DESCRIPTION "Decision height warning lamp, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/halvex/halvex.cpp ${SOURCE_ROOT}/sound/wave.cpp ${SOURCE_ROOT}/sound/output.cpp
  LIBS kernel32 user32 dsound msvcrt)

gauge_if_present(tessaly NAME Tessaly DIR tessaly VERSION 1.0.0.0
  DESCRIPTION "Marker beacon lights, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/tessaly/tessaly.cpp)

gauge_if_present(mirrow NAME Mirrow DIR mirrow VERSION 1.0.0.0
  DESCRIPTION "Stall warning light, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/mirrow/mirrow.cpp)

gauge_if_present(zendor NAME Zendor DIR zendor VERSION 1.0.0.0
  DESCRIPTION "Twin RPM indicator, a flight simulator gauge module"
  SOURCES ${SOURCE_ROOT}/gauges/zendor/zendor.cpp)
