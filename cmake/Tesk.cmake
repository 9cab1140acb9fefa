# Shared build helpers: external libraries, the program rule and test rules.
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(UNWIND REQUIRED IMPORTED_TARGET libunwind)
find_package(GTest REQUIRED)

# The minimal tcmalloc: the full one records the stack of every growth of its
# heap for heap profiles no program here asks for, through libunwind, which
# changes the signal mask at each frame (some 1,400 system calls while the
# aligner sets up 8 threads).
if(NOT TESK_SANITIZE AND NOT TESK_FUZZ)
  find_library(TCMALLOC_MINIMAL_LIB NAMES tcmalloc_minimal tcmalloc REQUIRED)
endif()

# Every library target is recorded here so that test probes can link them all.
set_property(GLOBAL PROPERTY TESK_LIBS "")

# tesk_library(name [INCLUDE_AS prefix] [SOURCES files...] DEPS libs...): a static
# library from every .cpp in the folder, or from the SOURCES named. Its headers are
# included as "<prefix>/x.h" (default prefix: the folder's name, so "align/wmsearch.h"
# or "sort/sortkey.h"). A library exports only its own headers:
# build/include/<name>/<prefix> links to the folder and that tree is the library's
# public include directory, so a file reaches the headers of the libraries it links
# and no others (tests/layering checks the direction).
function(tesk_library name)
  cmake_parse_arguments(A "" "INCLUDE_AS" "DEPS;SOURCES" ${ARGN})
  if(NOT A_INCLUDE_AS)
    get_filename_component(A_INCLUDE_AS ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${A_INCLUDE_AS} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${A_INCLUDE_AS} SYMBOLIC)
  if(A_SOURCES)
    list(TRANSFORM A_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${root})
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
    target_link_libraries(${name} PRIVATE ${TCMALLOC_MINIMAL_LIB})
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

# tesk_hot_code(targets...): the aligner's per-read path (read preparation,
# seed planning, the candidate kernels, the detailed alignment, the SAM writer)
# lives in these targets, and -O3 takes about 4% off its instructions per read
# over -O2 (callgrind, both genomes) with the same output: floating point stays
# uncontracted and exact (-ffp-contract=off, no fast-math). Release builds
# only; the sanitizer and fuzz builds keep the common flags. GCC 12 at -O3
# reports overlaps and overflows in inlined std::string and std::vector copies
# that cannot happen (queryreader, readformats: copies of literals and short
# arrays); those two warnings stay on at -O2 everywhere else and in the
# sanitizer and clang builds, which compile the same code.
function(tesk_hot_code)
  if(TESK_SANITIZE OR TESK_FUZZ)
    return()
  endif()
  set(hot $<CONFIG:Release>)
  set(gcc $<AND:${hot},$<CXX_COMPILER_ID:GNU>>)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<${hot}:-O3> $<${gcc}:-Wno-restrict -Wno-stringop-overflow>)
  endforeach()
endfunction()
