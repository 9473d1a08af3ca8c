# Halvex, the decision height lamp with its warning sound (gauges/manifest.cmake
# says what each call declares).
gauge_module(
  NAME        Halvex
  VERSION     1.0.0.0
  DESCRIPTION "Decision height warning lamp, a flight simulator gauge module"
  GAUGES      Halvex
  SOURCES     halvex.cpp ${SOURCE_ROOT}/sound/wave.cpp ${SOURCE_ROOT}/sound/output.cpp
  RESOURCES   halvex.rc
  ART         art.cpp
  RECIPE      draw_halvex
  LIBS        kernel32 user32 dsound msvcrt)

# The lamp stays dark, its steady state, with one volume call per cycle.
gauge_sweep(GAUGE Halvex TOKEN 73 FROM 100 TO 100)
gauge_sweep(GAUGE Halvex TOKEN 2  FROM 0   TO 0)

# Each token the gauge uses: what it does with it, and how the page offers it.
# The lamp lights while 73 less 2 / 256 is below 32; it refreshes 335 unread
# and binds 1 and 333 without reading them.
gauge_token(GAUGE Halvex TOKEN 73  LABEL "the lamp variable: the DH lamp is lit while (V73 - V2 / 256) - 2 is below 30"
            CONTINUOUS LOW 0 HIGH 500)
gauge_token(GAUGE Halvex TOKEN 2   LABEL "read as a fixed-point value with 8 fraction bits in the unit of 73, and subtracted from it"
            CONTINUOUS LOW 0 HIGH 65536)
gauge_token(GAUGE Halvex TOKEN 335 LABEL "refreshed on every lamp update, the lamp and its sound do not depend on it"
            WHOLE LOW 0 HIGH 3)
gauge_token(GAUGE Halvex TOKEN 1   LABEL "bound at initialize, never read")
gauge_token(GAUGE Halvex TOKEN 333 LABEL "bound at initialize, never read")
