# Mirrow, the stall warning light (gauges/manifest.cmake says what each call
# declares).
gauge_module(
  NAME        Mirrow
  VERSION     1.0.0.0
  DESCRIPTION "Stall warning light, a flight simulator gauge module"
  GAUGES      Mirrow
  SOURCES     mirrow.cpp
  RESOURCES   mirrow.rc
  ART         art.cpp
  RECIPE      draw_mirrow)

# The light off and on.
gauge_sweep(GAUGE Mirrow TOKEN 67 FROM 0 TO 1 WHOLE)

# Each token the gauge uses: what it does with it, and how the page offers it.
gauge_token(GAUGE Mirrow TOKEN 67 LABEL "stall warning: the light is lit while it is above 0" FLAG)
