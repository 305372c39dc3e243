# Shared build settings and the one helper every folder uses to declare its
# library, so warnings and sanitizer flags are the same for all our code.

add_library(vtx_build_flags INTERFACE)
target_compile_options(vtx_build_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wno-missing-field-initializers)
if(VTX_WERROR)
  target_compile_options(vtx_build_flags INTERFACE -Werror)
endif()
if(NOT VTX_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC's flow analysis under the sanitizers reports uninitialised values
  # inside the standard library's own headers (std::regex, std::function).
  target_compile_options(vtx_build_flags INTERFACE -Wno-maybe-uninitialized)
endif()
target_include_directories(vtx_build_flags INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(vtx_build_flags INTERFACE _FILE_OFFSET_BITS=64)

if(VTX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VTX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VTX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VTX_SANITIZE must be empty, address or thread")
endif()

find_package(Threads REQUIRED)

# vtx_library(NAME SOURCES ... [DEPS ...]): a static library of our code.
function(vtx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vtx_build_flags ${ARG_DEPS})
endfunction()

# vtx_program(NAME SOURCES ... [DEPS ...]): an installed program in build/bin.
function(vtx_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vtx_build_flags ${ARG_DEPS})
endfunction()
