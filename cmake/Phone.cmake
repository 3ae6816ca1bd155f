# Helpers shared by every subsystem's CMakeLists.txt.

# Programs and modules that the device runs join the `phone` target (declared at the end of the
# top-level CMakeLists.txt); test fixtures and benchmark helpers, in tests/ or bench/ folders, do not.
function(phone_device_target name)
  get_target_property(sources ${name} SOURCES)
  set(where "${CMAKE_CURRENT_SOURCE_DIR}/;${sources}")
  if(NOT where MATCHES "(^|/|;)(tests|bench)/")
    set_property(GLOBAL APPEND PROPERTY PHONE_DEVICE_TARGETS ${name})
  endif()
endfunction()

# phone_program(NAME SOURCES ... [LIBS ...]): a program of the phone, built as \Windows\NAME.exe.
function(phone_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".exe")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  phone_device_target(${name})
endfunction()

# phone_module(NAME SOURCES ... [LIBS ...]): a driver, service DLL or plug-in that the device loads
# by its name, built as \Windows\NAME.dll (an ELF shared object with the phone's file name).
function(phone_module name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".dll")
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  phone_device_target(${name})
endfunction()

# phone_link_by_part(TARGET): a static library whose users link only the parts of it they call,
# while its other parts call on what the program links beside it (the host layer's functions, the
# codec library's VT_ calls). A unity build keeps it one object per source, so that a user pulls
# in no more than before (docs/building.md).
function(phone_link_by_part target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()

# Compile options of the test binaries and their shared precompiled header, which must agree
# (-pthread too: some libraries' package flags bring it to the tests that link them).
function(phone_test_options name)
  target_compile_options(${name} PRIVATE -pthread)
  if(PHONE_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# The standard headers that most of our sources include, parsed once per build in the sanitizer
# build's precompiled headers (phone_pch) instead of once per file.
set(PHONE_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <cctype> <cerrno> <chrono> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <future> <iterator> <map>
  <memory> <mutex> <new> <optional> <set> <span> <sstream> <string> <string_view> <thread> <utility>
  <vector>)

# phone_pch(): with PHONE_PCH, the precompiled headers of the sanitizer build. Every phone_test
# reuses phone_test_pch (GoogleTest, gmock and the standard headers, built like the test files);
# every other target of the tree with C++ sources reuses one of the standard headers, built like
# the code under test: phone_lib_pch for libraries and modules (-fPIC), phone_program_pch for
# programs (-fPIE), since clang takes a precompiled header only where it was built with the same
# code model, optimisation and thread flags. The latter are handed out once every folder has
# declared its targets (phone_pch_share), which in the sanitizer build also compiles programs at
# -O0 like the test files: a program's own sources are mostly its command line (CLI11, header
# only, half of their compile time at -O1), and the code the tests run is in the libraries.
function(phone_pch)
  if(PHONE_SANITIZE OR PHONE_PCH)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL phone_pch_share ${PROJECT_SOURCE_DIR})
  endif()
  if(NOT PHONE_PCH)
    return()
  endif()
  add_executable(phone_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
  target_link_libraries(phone_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  phone_test_options(phone_test_pch)
  target_precompile_headers(phone_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${PHONE_PCH_STD_HEADERS})
  add_library(phone_lib_pch OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
  add_library(phone_program_pch OBJECT EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
  set_target_properties(phone_program_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(phone_program_pch PRIVATE -fPIE)
  phone_program_options(phone_program_pch)
  foreach(pch phone_lib_pch phone_program_pch)
    target_compile_options(${pch} PRIVATE -pthread)
    target_precompile_headers(${pch} PRIVATE ${PHONE_PCH_STD_HEADERS})
  endforeach()
endfunction()

# Compile options of the programs (every executable; the tests have them already) and of their
# shared precompiled header, which must agree.
function(phone_program_options name)
  if(PHONE_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# Gives every program of folder `dir` and its subfolders its options, and every target with C++
# sources, no precompiled header yet and the default visibility the standard headers' one that
# matches its kind.
function(phone_pch_share dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      set(pch phone_lib_pch)
    elseif(type STREQUAL EXECUTABLE)
      set(pch phone_program_pch)
      phone_program_options(${target})
    else()
      continue()
    endif()
    # A header precompiled with default visibility is refused where it is hidden.
    if(NOT PHONE_PCH OR reuse OR own OR visibility OR NOT sources MATCHES "\\.cc(;|$)")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -pthread)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    phone_pch_share(${subdir})
  endforeach()
endfunction()

# phone_test(NAME LABEL label SOURCES ... [LIBS ...]): a GoogleTest binary registered with CTest.
function(phone_test name)
  cmake_parse_arguments(P "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${P_LIBS} GTest::gmock GTest::gtest_main)
  phone_test_options(${name})
  if(PHONE_PCH)
    target_precompile_headers(${name} REUSE_FROM phone_test_pch)
  endif()
  phone_test_register(${name} "${P_LABEL}")
endfunction()

# Registers a test binary's suites with ctest, one test "NAME:Suite.*" per GoogleTest suite, listed
# when ctest starts and the binary is newer than its list (cmake/PhoneTestSuites.cmake).
function(phone_test_register name label)
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  set(exe "$<TARGET_FILE:${name}>")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT
"if(EXISTS [==[${exe}]==])
  if(NOT EXISTS [==[${base}_suites.cmake]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${exe}]==] OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${base}_suites.cmake]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/PhoneTestSuites.cmake]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/PhoneTestSuites.cmake]==])
    phone_test_suites(NAME ${name} EXECUTABLE [==[${exe}]==] CTEST_FILE [==[${base}_suites.cmake]==]
      LABEL [==[${label}]==] WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] TIMEOUT 300)
  endif()
  include([==[${base}_suites.cmake]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# phone_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer target. With PHONE_FUZZ it links
# libFuzzer; otherwise it links a replay driver and runs its seed corpus as a CTest labelled "fuzz".
function(phone_fuzz name)
  cmake_parse_arguments(P "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  if(PHONE_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE phone_fuzz_replay)
    if(P_CORPUS)
      add_test(NAME ${name}.corpus COMMAND ${name} ${P_CORPUS})
      set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz)
    endif()
  endif()
endfunction()

# phone_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program in build/bench (bench/ is
# read only with PHONE_BENCH).
function(phone_bench name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${P_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY PHONE_BENCH_TARGETS ${name})
endfunction()

# phone_resources(TARGET SCRIPT [INCLUDES dir ...]): compiles a resource script with rescomp and
# links the resources into TARGET (a program or a module), where FindResource, LoadString and
# the dialog functions find them.
function(phone_resources target script)
  cmake_parse_arguments(P "" "" "INCLUDES" ${ARGN})
  get_filename_component(source ${script} ABSOLUTE)
  get_filename_component(stem ${script} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${stem}_rsrc.cc)
  set(includes)
  foreach(dir IN LISTS P_INCLUDES)
    list(APPEND includes -I ${dir})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND rescomp ${source} --output ${out} --depfile ${out}.d ${includes}
    DEPENDS rescomp ${source}
    DEPFILE ${out}.d
    COMMENT "Compiling resources ${script}")
  target_sources(${target} PRIVATE ${out})
endfunction()
