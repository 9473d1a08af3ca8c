# write_known_gauges(<file>): the C++ table of the gauges gaugehost knows
# (host/cli/modules.h), from what the module folders declare
# (gauges/manifest.cmake): each gauge with its module, the sweeps the bench
# moves, and the tokens it uses with their labels and the ranges the live
# bench's page offers. Written only when it changes.
function(write_known_gauges file)
  set(arrays "")
  set(rows "")
  foreach(folder IN LISTS GAUGE_MODULES)
    set(m GAUGE_${folder})
    set(index 0)
    foreach(gauge IN LISTS ${m}_GAUGES)
      set(id ${folder}_${index})
      set(sweeps "")
      if(${m}_SWEEPS GREATER 0)
        math(EXPR last "${${m}_SWEEPS} - 1")
        foreach(i RANGE 0 ${last})
          set(s ${m}_SWEEP${i})
          if(${s}_GAUGE STREQUAL gauge)
            if(${s}_WHOLE)
              set(whole true)
            else()
              set(whole false)
            endif()
            string(APPEND sweeps "    {.token = ${${s}_TOKEN}u, .from = ${${s}_FROM}, .to = ${${s}_TO}, .whole = ${whole}},\n")
          endif()
        endforeach()
      endif()
      set(tokens "")
      if(${m}_TOKENS GREATER 0)
        math(EXPR last "${${m}_TOKENS} - 1")
        foreach(i RANGE 0 ${last})
          set(t ${m}_TOKEN${i})
          if(${t}_GAUGE STREQUAL gauge)
            set(kind_CONTINUOUS Continuous)
            set(kind_WHOLE Whole)
            set(kind_FLAG Flag)
            set(kind_CHOICE Choice)
            set(choices "")
            foreach(choice IN LISTS ${t}_CHOICES)
              if(NOT choices STREQUAL "")
                string(APPEND choices ", ")
              endif()
              string(APPEND choices "\"${choice}\"")
            endforeach()
            set(range "std::nullopt")
            if(NOT "${${t}_KIND}" STREQUAL "")
              string(CONCAT range "TokenRange{.kind = TokenRange::${kind_${${t}_KIND}}, .low = ${${t}_LOW}, "
                                  ".high = ${${t}_HIGH}, .choices = {${choices}}}")
            endif()
            string(APPEND tokens "    {.token = ${${t}_TOKEN}u, .label = \"${${t}_LABEL}\",\n"
                                 "     .range = ${range}},\n")
          endif()
        endforeach()
      endif()
      set(sweeps_field "{}")
      if(NOT sweeps STREQUAL "")
        string(APPEND arrays "const bench::Sweep sweeps_${id}[] = {\n${sweeps}};\n")
        set(sweeps_field sweeps_${id})
      endif()
      set(tokens_field "{}")
      if(NOT tokens STREQUAL "")
        string(APPEND arrays "const KnownToken tokens_${id}[] = {\n${tokens}};\n")
        set(tokens_field tokens_${id})
      endif()
      string(APPEND rows "    {.module = \"${${m}_NAME}\", .gauge = \"${gauge}\", "
                         ".sweeps = ${sweeps_field}, .tokens = ${tokens_field}},\n")
      math(EXPR index "${index} + 1")
    endforeach()
  endforeach()
  write_if_changed("${file}" "\
// The gauges gaugehost knows, made by the build from gauges/*/module.cmake.
#include \"host/cli/modules.h\"

namespace gh::cli {
namespace {

using serve::TokenRange;

${arrays}
const KnownGauge known[] = {
${rows}};

}  // namespace

std::span<const KnownGauge> known_gauges() { return known; }

}  // namespace gh::cli
")
endfunction()
