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

# Each token the gauge uses: what it does with it, and how the page offers it:
# from 0 to 100, although the needle tables are in dial units.
gauge_token(GAUGE Zendor TOKEN 624 LABEL "needle G, shown divided by 4 in thousands of RPM (held within 0 to 25)"
            CONTINUOUS LOW 0 HIGH 100)
gauge_token(GAUGE Zendor TOKEN 643 LABEL "needle D, shown divided by 4 in thousands of RPM (held within 0 to 25)"
            CONTINUOUS LOW 0 HIGH 100)
