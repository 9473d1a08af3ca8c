# Tessaly, the marker beacon lights (gauges/manifest.cmake says what each call
# declares).
gauge_module(
  NAME        Tessaly
  VERSION     1.0.0.0
  DESCRIPTION "Marker beacon lights, a flight simulator gauge module"
  GAUGES      "Pellwick omi lites"
  SOURCES     tessaly.cpp
  RESOURCES   tessaly.rc
  ART         art.cpp
  RECIPE      draw_tessaly)

# Every beacon in turn.
gauge_sweep(GAUGE "Pellwick omi lites" TOKEN 354 FROM 0 TO 3 WHOLE)

# Each token the gauge uses: what it does with it, and how the page offers it.
gauge_token(GAUGE "Pellwick omi lites" TOKEN 354
            LABEL "marker beacon received: 1 outer, 2 middle, 3 inner, any other value none"
            CHOICES none outer middle inner)
