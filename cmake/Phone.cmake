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

# Compile options of the test binaries and their shared precompiled header, which must agree
# (-pthread too: some libraries' package flags bring it to the tests that link them).
function(phone_test_options name)
  target_compile_options(${name} PRIVATE -pthread)
  if(PHONE_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
endfunction()

# phone_test_pch(): the precompiled header every phone_test reuses: GoogleTest, gmock and the
# standard headers most test files include, parsed once for the whole build instead of per file.
function(phone_test_pch)
  if(NOT PHONE_PCH)
    return()
  endif()
  add_executable(phone_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch.cc)
  target_link_libraries(phone_test_pch PRIVATE GTest::gmock GTest::gtest_main)
  phone_test_options(phone_test_pch)
  target_precompile_headers(phone_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <cstdio> <cstdlib>
    <cstring> <deque> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex>
    <optional> <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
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

# Registers a test binary's suites with ctest, one test "Suite.*" per GoogleTest suite, listed when
# ctest starts and the binary is newer than its list (cmake/PhoneTestSuites.cmake).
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
    phone_test_suites(EXECUTABLE [==[${exe}]==] CTEST_FILE [==[${base}_suites.cmake]==]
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
