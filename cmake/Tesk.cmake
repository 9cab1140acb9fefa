# Shared build helpers: external libraries, the program rule and test rules.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNWIND REQUIRED IMPORTED_TARGET libunwind)
find_package(GTest REQUIRED)

if(NOT TESK_SANITIZE AND NOT TESK_FUZZ)
  find_library(TCMALLOC_LIB NAMES tcmalloc tcmalloc_minimal REQUIRED)
endif()

# Every library target is recorded here so that test probes can link them all.
set_property(GLOBAL PROPERTY TESK_LIBS "")

# tesk_library(name [INCLUDE_ROOT dir] DEPS libs...): a static library from every .cpp
# in the folder; its headers are included relative to INCLUDE_ROOT (default: the
# folder's parent, so "align/wmsearch.h" or "sort/sortkey.h").
function(tesk_library name)
  cmake_parse_arguments(A "" "INCLUDE_ROOT" "DEPS" ${ARGN})
  if(NOT A_INCLUDE_ROOT)
    set(A_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/..)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${A_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY TESK_LIBS ${name})
endfunction()

# tesk_program(name SOURCES files... LIBS libs...): an installed program in build/bin,
# linked with tcmalloc as its allocator except in the sanitizer build.
function(tesk_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(NOT TESK_SANITIZE AND NOT TESK_FUZZ)
    target_link_libraries(${name} PRIVATE ${TCMALLOC_LIB})
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# tesk_version_header(file): writes the version header every program includes
# ("tesk_version.h", on the include path of teskcore) from the project version
# and TESKSORT_VERSION.
function(tesk_version_header file)
  string(REGEX MATCHALL "[0-9]+" sortParts "${TESKSORT_VERSION}")
  list(GET sortParts 0 TESKSORT_VERSION_MAJOR)
  list(GET sortParts 1 TESKSORT_VERSION_MINOR)
  list(GET sortParts 2 sortPatch)
  tesk_two_digits(TESK_VERSION_BUILD ${PROJECT_VERSION_PATCH})
  tesk_two_digits(TESKSORT_VERSION_BUILD ${sortPatch})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/tesk_version.h.in ${file} @ONLY)
  get_filename_component(dir ${file} DIRECTORY)
  set(TESK_GENERATED_DIR ${dir} PARENT_SCOPE)
endfunction()

# tesk_two_digits(var number): the number with a leading zero below 10.
function(tesk_two_digits var number)
  if(number LESS 10)
    set(${var} "0${number}" PARENT_SCOPE)
  else()
    set(${var} "${number}" PARENT_SCOPE)
  endif()
endfunction()
