# Zendor, the twin engine RPM indicator (gauges/manifest.cmake says what each
# call declares).
gauge_module(
  NAME        Zendor
  VERSION     1.0.0.0
  DESCRIPTION "Twin RPM indicator, a flight simulator gauge module"
  GAUGES      Zendor
  SOURCES     zendor.cpp
  RESOURCES   zendor.rc
  ART         art.cpp
  RECIPE      draw_zendor)

# Needles G (624) and D (643) over the dial, at different rates.
gauge_sweep(GAUGE Zendor TOKEN 624 FROM 0 TO 100)
gauge_sweep(GAUGE Zendor TOKEN 643 FROM 0 TO 90)

# RPM from 0 to 100, although the needle tables are in dial units.
gauge_token(GAUGE Zendor TOKEN 624 CONTINUOUS LOW 0 HIGH 100)
gauge_token(GAUGE Zendor TOKEN 643 CONTINUOUS LOW 0 HIGH 100)
