# gaugehost's layers, each declared once: its sources and the layers below it
# that it links. host/CMakeLists.txt builds gaugehost from these, and
# fuzz/CMakeLists.txt builds the layers its targets need with its own
# compiler and sanitizers; either sets its compile options first.
#
#   base      files, folders and paths (every system call about them), and
#             the text helpers every layer shares
#   guard     the call guard around every call into module code
#   pe        the PE loader; binds imports through a resolver it is given
#   platform  kernel32, user32, msvcrt and dsound, over the loaded modules
#   render    canvas, bitmaps, image and needle drawing, scaling, text, PNG;
#             knows no record of the modules
#   services  the panel services; evaluates element trees (a needle's
#             calibration table included) and draws them through render
#   panel     panel.cfg, whole panels, scenarios, contact sheets, the bench,
#             layout saving
#   art       a module's art extracted into a folder and put back, checked
#   serve     the live bench's server, protocol and page
#   cli       the gaugehost program: the composition root
#
# HOST_SYSTEM (posix, or windows for gaugehost.exe) picks the one file per
# interface that holds the system's own calls: files, memory pages, the
# guard's fault handling, the bench's counters and the stop signals.
set(HOST_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
if(NOT HOST_SYSTEM)
  set(HOST_SYSTEM posix)
endif()
if(HOST_SYSTEM STREQUAL "windows")
  set(HOST_COUNTER_SYSTEM instruction_counter_windows.cpp)
  set(HOST_ALLOCATIONS_SYSTEM allocations_windows.cpp)
else()
  set(HOST_COUNTER_SYSTEM instruction_counter_linux.cpp)
  set(HOST_ALLOCATIONS_SYSTEM allocations_glibc.cpp)
endif()
get_filename_component(HOST_ROOT_DIR ${HOST_SOURCE_DIR}/.. ABSOLUTE)
find_package(Threads REQUIRED)
find_path(STB_INCLUDE_DIR NAMES stb_image_write.h stb_easy_font.h PATH_SUFFIXES stb REQUIRED)

set(HOST_LAYER_NAMES "")
# declare_host_layer(<name> [DEPENDS <layers>] SOURCES <files> [UNFUZZED <files>]
#                    [INCLUDES <dirs>] [LIBRARIES <libs>]):
# the layer host/<name>/: its sources there (or given whole), the layers it
# links, and what it needs from outside, include folders of its own and
# libraries. UNFUZZED sources are the layer's too, but no fuzz target reaches
# them, and the fuzz build (HOST_FUZZ_BUILD) leaves them out.
macro(declare_host_layer name)
  cmake_parse_arguments(L "" "" "DEPENDS;SOURCES;UNFUZZED;INCLUDES;LIBRARIES" ${ARGN})
  set(HOST_${name}_DEPENDS ${L_DEPENDS})
  set(HOST_${name}_INCLUDES ${L_INCLUDES})
  set(HOST_${name}_LIBRARIES ${L_LIBRARIES})
  set(HOST_${name}_SOURCES "")
  set(sources ${L_SOURCES})
  if(NOT HOST_FUZZ_BUILD)
    list(APPEND sources ${L_UNFUZZED})
  endif()
  foreach(source ${sources})
    if(IS_ABSOLUTE ${source})
      list(APPEND HOST_${name}_SOURCES ${source})
    else()
      list(APPEND HOST_${name}_SOURCES ${HOST_SOURCE_DIR}/${name}/${source})
    endif()
  endforeach()
  list(APPEND HOST_LAYER_NAMES ${name})
endmacro()

# files.cpp holds what is alike on every system, through the C++ library or
# the steps files_system.h asks of the system's file; files_posix.cpp and
# files_windows.cpp each system's own calls.
declare_host_layer(base SOURCES
  files.cpp
  files_${HOST_SYSTEM}.cpp
  text.cpp)
# guard.cpp holds what the guard does alike on every system; guard_posix.cpp
# and guard_windows.cpp each system's fault handling, watchdog and set-up.
declare_host_layer(guard DEPENDS base LIBRARIES Threads::Threads SOURCES
  code_page.cpp
  crossing.S
  guard.cpp
  guard_${HOST_SYSTEM}.cpp
  pages_${HOST_SYSTEM}.cpp)
declare_host_layer(pe DEPENDS base guard SOURCES
  loader.cpp
  parse.cpp
  resource_section.cpp
  system_image_${HOST_SYSTEM}.cpp
  version_resource.cpp)
declare_host_layer(platform DEPENDS pe SOURCES
  dsound.cpp
  kernel32.cpp
  msvcrt.cpp
  platform.cpp
  session.cpp
  sound_device.cpp
  sound_faults.cpp
  system_sound_${HOST_SYSTEM}.cpp
  user32.cpp)
declare_host_layer(render INCLUDES ${STB_INCLUDE_DIR} LIBRARIES m SOURCES
  bitmap.cpp
  dirty.cpp
  draw.cpp
  png.cpp
  png_read.cpp
  quantise.cpp
  scale.cpp
  text.cpp
  trig.cpp)
# A needle's sine and cosine in IEEE double arithmetic, not x87's wider
# registers, so that they come out the same bits in every build.
set_source_files_properties(${HOST_SOURCE_DIR}/render/trig.cpp PROPERTIES COMPILE_OPTIONS "-msse2;-mfpmath=sse")
declare_host_layer(services DEPENDS guard pe platform render SOURCES
  calibration.cpp
  elements.cpp
  host.cpp
  mouse.cpp
  service_table.cpp)
# The module faults find the warning sound's "data" chunk with the modules'
# own WAV parser.
declare_host_layer(panel DEPENDS services SOURCES
  background.cpp
  bench.cpp
  contact_sheet.cpp
  gauge_folder.cpp
  ${HOST_COUNTER_SYSTEM}
  layout_save.cpp
  module_faults.cpp
  panel.cpp
  panel_config.cpp
  scenario.cpp
  scenario_file.cpp
  values.cpp
  ${HOST_ROOT_DIR}/sound/wave.cpp)
# Repainting: a module's art taken out into a folder and put back, checked.
declare_host_layer(art DEPENDS panel SOURCES
  convert.cpp
  extract.cpp
  overlay.cpp
  repaint.cpp
  uses.cpp)
# The live bench: its protocol, the adapter onto the panel, the outbox that
# holds each message once for every page still to send it, and the server
# (Boost.Beast, header-only, one translation unit), which takes over a
# minute to build with the fuzzers' sanitizers and which no fuzzer reaches.
# host/CMakeLists.txt builds the page's files in.
declare_host_layer(serve DEPENDS panel art LIBRARIES Threads::Threads SOURCES
  live_art.cpp
  live_panel.cpp
  outbox.cpp
  protocol.cpp
  UNFUZZED
  server.cpp
  stop_signals_${HOST_SYSTEM}.cpp)
declare_host_layer(cli DEPENDS panel serve art SOURCES
  ${HOST_ALLOCATIONS_SYSTEM}
  bench_command.cpp
  extract_command.cpp
  inspect_command.cpp
  main.cpp
  modules.cpp
  options.cpp
  outputs.cpp
  panel_command.cpp
  render_command.cpp
  repaint_command.cpp
  run_command.cpp
  serve_command.cpp
  size_command.cpp)

# add_host_layer(<prefix> <name>): the static library <prefix>_<name> of a
# declared layer, linked to <prefix>_<layer> for each layer it links, which
# are added first when missing. The cli layer is a program, not a library:
# its sources are HOST_cli_SOURCES.
function(add_host_layer prefix name)
  if(TARGET ${prefix}_${name})
    return()
  endif()
  foreach(dep ${HOST_${name}_DEPENDS})
    add_host_layer(${prefix} ${dep})
  endforeach()
  add_library(${prefix}_${name} STATIC ${HOST_${name}_SOURCES})
  target_include_directories(${prefix}_${name} PUBLIC ${HOST_ROOT_DIR})
  target_include_directories(${prefix}_${name} PRIVATE ${HOST_${name}_INCLUDES})
  foreach(dep ${HOST_${name}_DEPENDS})
    target_link_libraries(${prefix}_${name} PUBLIC ${prefix}_${dep})
  endforeach()
  target_link_libraries(${prefix}_${name} PUBLIC ${HOST_${name}_LIBRARIES})
endfunction()
