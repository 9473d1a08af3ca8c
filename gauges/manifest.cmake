# The manifest of the gauge modules. Each module folder declares itself in its
# own gauges/<folder>/module.cmake, and read_gauge_modules() finds them all.
# The cross-build of the modules (gauges/CMakeLists.txt) and the main build
# (artgen's table of art recipes, gaugehost's table of known gauges and
# build/modules.txt, which the scripts read) both read it, so a module is
# named in its own folder only.
#
# A module.cmake holds one gauge_module() call, then any gauge_sweep() and
# gauge_token() calls for its gauges:
#
#   gauge_module(NAME <file name without .gau> VERSION <a.b.c.d>
#                DESCRIPTION <the version resource's description>
#                GAUGES <the name in each gauge header, in Linkage order...>
#                SOURCES <files...> RESOURCES <resource script>
#                ART <files...> RECIPE <function> [LIBS <import libraries...>])
#     Paths are relative to the folder (or absolute: ${SOURCE_ROOT} is the
#     tree's root). RECIPE names the function in namespace artgen, defined in
#     the ART files, that draws the module's artwork into build/art/<folder>/
#     (tools/artgen/artwork.h).
#
#   gauge_sweep(GAUGE <name> TOKEN <n> FROM <value> TO <value> [WHOLE])
#     What `gaugehost bench` moves to exercise the gauge: the token runs from
#     FROM to TO over the measured cycles, in whole steps with WHOLE.
#
#   gauge_token(GAUGE <name> TOKEN <n> LABEL <text> [<how the page offers it>])
#     A token the gauge uses. LABEL says what the gauge does with it, with its
#     unit where the gauge has one ("fuel flow, pounds per hour"); where the
#     gauge only binds or refreshes a variable, the label says just that.
#     `gaugehost inspect`, `render --trace` and the live bench's page show it.
#     How the page offers the token, in the units the gauge reads, is one of
#       CONTINUOUS|WHOLE LOW <value> HIGH <value>
#       FLAG
#       CHOICES <name of 0> <name of 1>...
#     or none, for a token the page offers over its default range.
#
# Sweeps and tokens are keyed by the gauge's name as its gauge header gives
# it, so that a renamed copy of a module still finds them.
#
# What read_gauge_modules() sets, for each <f> of GAUGE_MODULES (the folders,
# in name order):
#   GAUGE_<f>_NAME, _VERSION, _DESCRIPTION, _GAUGES, _SOURCES, _RESOURCES,
#   _LIBS, _ART, _RECIPE     as declared, paths absolute
#   GAUGE_<f>_SWEEPS         the number of sweeps; sweep <i> (from 0) is
#                            GAUGE_<f>_SWEEP<i>_GAUGE, _TOKEN, _FROM, _TO, _WHOLE (0 or 1)
#   GAUGE_<f>_TOKENS         the number of tokens; token <i> (from 0) is
#                            GAUGE_<f>_TOKEN<i>_GAUGE, _TOKEN, _LABEL, _KIND
#                            (CONTINUOUS, WHOLE, FLAG, CHOICE or empty), _LOW,
#                            _HIGH, _CHOICES

# A text the generated tables and modules.txt carry as it is: printable ASCII
# without quotes, backslashes or semicolons.
function(_gauge_check_text what text)
  if(NOT text MATCHES "^[ -~]+$" OR text MATCHES "[\"\\\\;]")
    message(FATAL_ERROR "${GAUGE_MANIFEST}: ${what} \"${text}\" must be printable ASCII without \", \\ or ;")
  endif()
endfunction()

function(_gauge_check_number what text)
  if(NOT text MATCHES "^-?[0-9]+(\\.[0-9]+)?$")
    message(FATAL_ERROR "${GAUGE_MANIFEST}: ${what} \"${text}\" is not a number")
  endif()
endfunction()

function(_gauge_check_token text)
  if(NOT text MATCHES "^[0-9]+$" OR text GREATER 4294967295)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: token \"${text}\" is not a whole number from 0 to 4294967295")
  endif()
endfunction()

# The one of this module's gauges that a sweep or token names.
function(_gauge_check_gauge call gauge)
  if(NOT DEFINED GAUGE_${GAUGE_FOLDER}_NAME)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: ${call}() before gauge_module()")
  endif()
  if(NOT gauge IN_LIST GAUGE_${GAUGE_FOLDER}_GAUGES)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: ${call}() names gauge \"${gauge}\", "
                        "which is not among the module's GAUGES")
  endif()
endfunction()

# Paths relative to the module folder made absolute; each must exist.
function(_gauge_paths out what)
  set(paths "")
  foreach(file IN LISTS ARGN)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR "${GAUGE_FOLDER_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${GAUGE_MANIFEST}: ${what} ${file} is missing")
    endif()
    list(APPEND paths "${path}")
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

function(gauge_module)
  cmake_parse_arguments(PARSE_ARGV 0 M "" "NAME;VERSION;DESCRIPTION;RESOURCES;RECIPE" "GAUGES;SOURCES;ART;LIBS")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_module() does not know \"${M_UNPARSED_ARGUMENTS}\"")
  endif()
  if(DEFINED GAUGE_${GAUGE_FOLDER}_NAME)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: a second gauge_module(); a folder holds one module")
  endif()
  foreach(key NAME VERSION DESCRIPTION GAUGES SOURCES RESOURCES ART RECIPE)
    if("${M_${key}}" STREQUAL "")
      message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_module() needs ${key}")
    endif()
  endforeach()
  if(NOT M_NAME MATCHES "^[A-Za-z0-9_]+$")
    message(FATAL_ERROR "${GAUGE_MANIFEST}: module name \"${M_NAME}\" must be letters, digits and _")
  endif()
  if(NOT M_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "${GAUGE_MANIFEST}: version \"${M_VERSION}\" is not of the form a.b.c.d")
  endif()
  string(REPLACE "." ";" parts "${M_VERSION}")
  foreach(part IN LISTS parts)
    if(part GREATER 65535)
      message(FATAL_ERROR "${GAUGE_MANIFEST}: version \"${M_VERSION}\" has a part above 65535")
    endif()
  endforeach()
  _gauge_check_text("description" "${M_DESCRIPTION}")
  foreach(gauge IN LISTS M_GAUGES)
    _gauge_check_text("gauge name" "${gauge}")
  endforeach()
  if(NOT M_RECIPE MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    message(FATAL_ERROR "${GAUGE_MANIFEST}: RECIPE \"${M_RECIPE}\" is not a function name")
  endif()
  _gauge_paths(sources "source" ${M_SOURCES})
  _gauge_paths(resources "resource script" ${M_RESOURCES})
  _gauge_paths(art "art recipe" ${M_ART})

  set(p GAUGE_${GAUGE_FOLDER})
  set(${p}_NAME "${M_NAME}" PARENT_SCOPE)
  set(${p}_VERSION "${M_VERSION}" PARENT_SCOPE)
  set(${p}_DESCRIPTION "${M_DESCRIPTION}" PARENT_SCOPE)
  set(${p}_GAUGES "${M_GAUGES}" PARENT_SCOPE)
  set(${p}_SOURCES "${sources}" PARENT_SCOPE)
  set(${p}_RESOURCES "${resources}" PARENT_SCOPE)
  set(${p}_LIBS "${M_LIBS}" PARENT_SCOPE)
  set(${p}_ART "${art}" PARENT_SCOPE)
  set(${p}_RECIPE "${M_RECIPE}" PARENT_SCOPE)
  set(${p}_SWEEPS 0 PARENT_SCOPE)
  set(${p}_TOKENS 0 PARENT_SCOPE)
endfunction()

function(gauge_sweep)
  cmake_parse_arguments(PARSE_ARGV 0 S "WHOLE" "GAUGE;TOKEN;FROM;TO" "")
  if(S_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_sweep() does not know \"${S_UNPARSED_ARGUMENTS}\"")
  endif()
  foreach(key GAUGE TOKEN FROM TO)
    if(NOT DEFINED S_${key})
      message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_sweep() needs ${key}")
    endif()
  endforeach()
  _gauge_check_gauge(gauge_sweep "${S_GAUGE}")
  _gauge_check_token("${S_TOKEN}")
  _gauge_check_number("FROM" "${S_FROM}")
  _gauge_check_number("TO" "${S_TO}")

  set(n ${GAUGE_${GAUGE_FOLDER}_SWEEPS})
  set(p GAUGE_${GAUGE_FOLDER}_SWEEP${n})
  set(${p}_GAUGE "${S_GAUGE}" PARENT_SCOPE)
  set(${p}_TOKEN "${S_TOKEN}" PARENT_SCOPE)
  set(${p}_FROM "${S_FROM}" PARENT_SCOPE)
  set(${p}_TO "${S_TO}" PARENT_SCOPE)
  if(S_WHOLE)
    set(${p}_WHOLE 1 PARENT_SCOPE)
  else()
    set(${p}_WHOLE 0 PARENT_SCOPE)
  endif()
  math(EXPR n "${n} + 1")
  set(GAUGE_${GAUGE_FOLDER}_SWEEPS ${n} PARENT_SCOPE)
endfunction()

function(gauge_token)
  cmake_parse_arguments(PARSE_ARGV 0 T "CONTINUOUS;WHOLE;FLAG" "GAUGE;TOKEN;LABEL;LOW;HIGH" "CHOICES")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_token() does not know \"${T_UNPARSED_ARGUMENTS}\"")
  endif()
  foreach(key GAUGE TOKEN LABEL)
    if(NOT DEFINED T_${key})
      message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge_token() needs ${key}")
    endif()
  endforeach()
  _gauge_check_gauge(gauge_token "${T_GAUGE}")
  _gauge_check_token("${T_TOKEN}")
  _gauge_check_text("label of token ${T_TOKEN}" "${T_LABEL}")
  set(n ${GAUGE_${GAUGE_FOLDER}_TOKENS})
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last})
      if(GAUGE_${GAUGE_FOLDER}_TOKEN${i}_GAUGE STREQUAL T_GAUGE AND GAUGE_${GAUGE_FOLDER}_TOKEN${i}_TOKEN EQUAL T_TOKEN)
        message(FATAL_ERROR "${GAUGE_MANIFEST}: token ${T_TOKEN} of gauge \"${T_GAUGE}\" is declared twice")
      endif()
    endforeach()
  endif()

  set(kinds 0)
  set(token_kind "")
  foreach(kind CONTINUOUS WHOLE FLAG)
    if(T_${kind})
      math(EXPR kinds "${kinds} + 1")
      set(token_kind ${kind})
    endif()
  endforeach()
  if(DEFINED T_CHOICES OR "CHOICES" IN_LIST T_KEYWORDS_MISSING_VALUES)
    math(EXPR kinds "${kinds} + 1")
    set(token_kind CHOICE)
  endif()
  if(kinds GREATER 1)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: token ${T_TOKEN} takes only one of CONTINUOUS, WHOLE, FLAG or CHOICES")
  endif()
  set(low 0)
  set(high 1)
  if(token_kind STREQUAL "CONTINUOUS" OR token_kind STREQUAL "WHOLE")
    if(NOT DEFINED T_LOW OR NOT DEFINED T_HIGH)
      message(FATAL_ERROR "${GAUGE_MANIFEST}: token ${T_TOKEN} needs LOW and HIGH")
    endif()
    _gauge_check_number("LOW" "${T_LOW}")
    _gauge_check_number("HIGH" "${T_HIGH}")
    set(low ${T_LOW})
    set(high ${T_HIGH})
  elseif(DEFINED T_LOW OR DEFINED T_HIGH)
    message(FATAL_ERROR "${GAUGE_MANIFEST}: token ${T_TOKEN}: LOW and HIGH go with CONTINUOUS or WHOLE only")
  endif()
  if(token_kind STREQUAL "CHOICE")
    list(LENGTH T_CHOICES count)
    if(count LESS 2)
      message(FATAL_ERROR "${GAUGE_MANIFEST}: token ${T_TOKEN} needs at least two CHOICES")
    endif()
    foreach(choice IN LISTS T_CHOICES)
      _gauge_check_text("choice" "${choice}")
    endforeach()
    math(EXPR high "${count} - 1")
  endif()

  set(p GAUGE_${GAUGE_FOLDER}_TOKEN${n})
  set(${p}_GAUGE "${T_GAUGE}" PARENT_SCOPE)
  set(${p}_TOKEN "${T_TOKEN}" PARENT_SCOPE)
  set(${p}_LABEL "${T_LABEL}" PARENT_SCOPE)
  set(${p}_KIND "${token_kind}" PARENT_SCOPE)
  set(${p}_LOW ${low} PARENT_SCOPE)
  set(${p}_HIGH ${high} PARENT_SCOPE)
  set(${p}_CHOICES "${T_CHOICES}" PARENT_SCOPE)
  math(EXPR n "${n} + 1")
  set(GAUGE_${GAUGE_FOLDER}_TOKENS ${n} PARENT_SCOPE)
endfunction()

# Reads every gauges_dir/*/module.cmake. A macro, so that what the manifests
# declare is set in the caller's scope. A new folder is found at the next
# build (also read by cmake -P, for the manifest's own test).
macro(read_gauge_modules gauges_dir)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB _gauge_manifests "${gauges_dir}/*/module.cmake")
  else()
    file(GLOB _gauge_manifests CONFIGURE_DEPENDS "${gauges_dir}/*/module.cmake")
  endif()
  if(NOT _gauge_manifests)
    message(FATAL_ERROR "no gauge module: ${gauges_dir}/*/module.cmake finds nothing")
  endif()
  get_filename_component(SOURCE_ROOT "${gauges_dir}/.." ABSOLUTE)
  set(GAUGE_MODULES "")
  set(_gauge_names "")
  set(_gauge_gauges "")
  foreach(GAUGE_MANIFEST IN LISTS _gauge_manifests)
    get_filename_component(GAUGE_FOLDER_DIR "${GAUGE_MANIFEST}" DIRECTORY)
    get_filename_component(GAUGE_FOLDER "${GAUGE_FOLDER_DIR}" NAME)
    if(NOT GAUGE_FOLDER MATCHES "^[A-Za-z0-9_]+$")
      message(FATAL_ERROR "${GAUGE_MANIFEST}: folder name \"${GAUGE_FOLDER}\" must be letters, digits and _")
    endif()
    include("${GAUGE_MANIFEST}")
    if(NOT DEFINED GAUGE_${GAUGE_FOLDER}_NAME)
      message(FATAL_ERROR "${GAUGE_MANIFEST} declares no gauge_module()")
    endif()
    # File systems and panel.cfg take module names without regard to case;
    # gaugehost finds a gauge by its name alone.
    string(TOLOWER "${GAUGE_${GAUGE_FOLDER}_NAME}" _gauge_key)
    if(_gauge_key IN_LIST _gauge_names)
      message(FATAL_ERROR "${GAUGE_MANIFEST}: a second module named ${GAUGE_${GAUGE_FOLDER}_NAME}")
    endif()
    list(APPEND _gauge_names "${_gauge_key}")
    foreach(_gauge IN LISTS GAUGE_${GAUGE_FOLDER}_GAUGES)
      if(_gauge IN_LIST _gauge_gauges)
        message(FATAL_ERROR "${GAUGE_MANIFEST}: gauge \"${_gauge}\" is declared by a second module")
      endif()
      list(APPEND _gauge_gauges "${_gauge}")
    endforeach()
    list(APPEND GAUGE_MODULES ${GAUGE_FOLDER})
  endforeach()
  unset(GAUGE_MANIFEST)
  unset(GAUGE_FOLDER)
  unset(GAUGE_FOLDER_DIR)
endmacro()

# Writes `file`: one line per module, its name (its file is <name>.gau), its
# file version and its gauges, separated by tabs, in folder order. Written
# only when it changes.
function(write_gauge_modules_list file)
  set(text "# The gauge modules of this build (gauges/*/module.cmake), one a line:\n")
  string(APPEND text "# name, file version, gauges, separated by tabs.\n")
  foreach(folder IN LISTS GAUGE_MODULES)
    string(REPLACE ";" "\t" gauges "${GAUGE_${folder}_GAUGES}")
    string(APPEND text "${GAUGE_${folder}_NAME}\t${GAUGE_${folder}_VERSION}\t${gauges}\n")
  endforeach()
  write_if_changed("${file}" "${text}")
endfunction()

# Writes `text` into `file` unless it already holds it, so that what depends
# on a generated file is not rebuilt for nothing.
function(write_if_changed file text)
  if(EXISTS "${file}")
    file(READ "${file}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${file}" "${text}")
endfunction()
