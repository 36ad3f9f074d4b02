# The browser build's libraries: built by scripts/build-web from Debian's source packages into
# VEXMOOR_WEB_PREFIX, and offered under the same target names the desktop build finds, so the
# folders' CMakeLists stay the same for both.
if(NOT VEXMOOR_WEB_PREFIX)
  message(FATAL_ERROR "the browser build needs VEXMOOR_WEB_PREFIX (scripts/build-web sets it)")
endif()
set(_web_lib ${VEXMOOR_WEB_PREFIX}/lib)
set(_web_inc ${VEXMOOR_WEB_PREFIX}/include)

# The header-only libraries come from the system's headers, but never the whole of /usr/include:
# only these folders are linked into a folder of their own.
set(_web_headers ${CMAKE_BINARY_DIR}/web-headers)
file(MAKE_DIRECTORY ${_web_headers})
foreach(h nlohmann fmt spdlog CLI httplib.h)
  file(CREATE_LINK /usr/include/${h} ${_web_headers}/${h} SYMBOLIC)
endforeach()

function(vexmoor_web_target name)
  cmake_parse_arguments(T "" "" "LIBS;INCLUDES;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${T_LIBS}"
    INTERFACE_INCLUDE_DIRECTORIES "${T_INCLUDES}" INTERFACE_COMPILE_DEFINITIONS "${T_DEFINES}")
endfunction()

vexmoor_web_target(SDL2::SDL2 LIBS ${_web_lib}/libSDL2.a INCLUDES ${_web_inc}/SDL2)
vexmoor_web_target(SDL2_image::SDL2_image LIBS ${_web_lib}/libSDL2_image.a SDL2::SDL2)
vexmoor_web_target(SDL2_mixer::SDL2_mixer LIBS ${_web_lib}/libSDL2_mixer.a SDL2::SDL2)
vexmoor_web_target(SDL2_ttf::SDL2_ttf
  LIBS ${_web_lib}/libSDL2_ttf.a ${_web_lib}/libfreetype.a ${_web_lib}/libz.a SDL2::SDL2)
vexmoor_web_target(SQLite::SQLite3 LIBS ${_web_lib}/libsqlite3.a INCLUDES ${_web_inc})
vexmoor_web_target(libzip::zip LIBS ${_web_lib}/libzip.a ${_web_lib}/libz.a INCLUDES ${_web_inc})
vexmoor_web_target(nlohmann_json::nlohmann_json INCLUDES ${_web_headers})
vexmoor_web_target(fmt::fmt INCLUDES ${_web_headers} DEFINES FMT_HEADER_ONLY)
vexmoor_web_target(spdlog::spdlog LIBS fmt::fmt INCLUDES ${_web_headers}
  DEFINES SPDLOG_FMT_EXTERNAL SPDLOG_HEADER_ONLY SPDLOG_NO_THREAD_ID)
vexmoor_web_target(CLI11::CLI11 INCLUDES ${_web_headers})
vexmoor_web_target(PkgConfig::SERVER_HTTPLIB INCLUDES ${_web_headers})
# The page has no threads: the ad and analytics stand-ins run on the browser's timers.
vexmoor_web_target(Threads::Threads)

# The whole program is compiled with exceptions on (the game's errors travel as values, but the
# JSON and the standard library still throw).
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
# libc++ 13 has coroutines only as <experimental/coroutine> (engine/core/coroutine.h), which
# clang 14 takes with a warning at every co_await.
add_compile_options(-Wno-deprecated-experimental-coroutine)
