# Corvane, the fuel flow indicator (gauges/manifest.cmake says what each call declares).
gauge_module(
  NAME        Corvane
  VERSION     1.0.0.1
  DESCRIPTION "Fuel flow indicator, a flight simulator gauge module"
  GAUGES      Fuel
  SOURCES     corvane.cpp
  RESOURCES   corvane.rc
  ART         art.cpp
  RECIPE      draw_corvane)

# The needle over the whole dial, the way a flight moves it.
gauge_sweep(GAUGE Fuel TOKEN 138 FROM 0 TO 12000)

# Each token the gauge uses: what it does with it, and how the page offers it.
gauge_token(GAUGE Fuel TOKEN 138 LABEL "fuel flow, pounds per hour (the needle holds it within 0 to 12000)"
            CONTINUOUS LOW 0 HIGH 12000)
