# SPDX-License-Identifier: MIT
# What keeps the compile time of the five build trees down, in one place.
# Test code is compiled for the build machine rather than for shipping, and
# GoogleTest's header is parsed once per tree instead of once per test
# source.
#
# Every preset but asan also builds each target as one unit
# (CMAKE_UNITY_BUILD with no batch limit, the hidden "unity" preset): the
# Qt, CLI11, JSON and Windows headers a target's sources share are parsed
# once, and the templates they instantiate are compiled once. It asks one
# thing of the code: names local to a source file (anonymous namespaces,
# static functions) must differ between the sources of one target.
#
# A unity build, like a precompiled header, lets a source use a name whose
# header only an earlier source of its target includes. The asan tree is
# therefore built without either: every Linux source is compiled on its own
# there, and one that leans on another's includes fails to build. At -O0
# the compiler spends most of its time parsing, so this is the tree where it
# costs least: 99 s of compiler time more than the same tree in unity mode
# with the precompiled GoogleTest (253 s against 154 s, two jobs on an idle
# machine), where a separate syntax-only tree of every source cost 162 s.
#
# The presets make three more choices for compile time: the sanitizer tree
# is built with clang, which compiles instrumented code at -O0 in about
# half of GCC's time; the default tree, where only tests run, keeps line
# tables (-g1) rather than full debug information; the Windows trees build
# at -O2 rather than CMake's Release -O3.
#
# bench/compile-cpu.py reports what each tree costs.

# rq207_precompiled_gtest(<target>)
#
# Compiles the C++ sources of the executable <target> against the tree's one
# precompiled GoogleTest header. It is made by a small program of its own
# (rq207_pch_gtest) that links GoogleTest alone: GCC uses a precompiled
# header only where every macro defined when it was made is defined the same
# way, so its maker must not carry the -D options of any one test. The
# programs that use it add theirs on top, and must be compiled with the same
# flags: -fPIE, so executables only, and none that links Qt (-fPIC). With
# -Winvalid-pch, which CMake adds, and warnings as errors, a program that
# could not use it fails to build rather than silently parsing the header
# again.
#
# Only GoogleTest: precompiled nlohmann/json, CLI11 or Qt Widgets made the
# sources that use them no faster, and the others slower, several times so
# for CLI11 (GCC instantiates in every source the templates the header
# leaves pending).
function(rq207_precompiled_gtest target)
  set(maker rq207_pch_gtest)
  if(NOT TARGET ${maker})
    if(TARGET GTest::gtest)
      set(gtest GTest::gtest)
    else()
      set(gtest gtest)  # built from source in the Windows trees (tests/windows)
    endif()
    set(main_source ${PROJECT_BINARY_DIR}/precompiled/gtest.cpp)
    file(CONFIGURE OUTPUT ${main_source} CONTENT "int main() { return 0; }\n")
    add_executable(${maker} EXCLUDE_FROM_ALL ${main_source})
    target_link_libraries(${maker} PRIVATE ${gtest})
    target_precompile_headers(${maker} PRIVATE <gtest/gtest.h>)
    _rq207_test_code_options(${maker})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${maker})
endfunction()

# The compile options of test code (rq207_test_code).
function(_rq207_test_code_options target)
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>
    $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endfunction()

# rq207_test_code(<target> [PRECOMPILED_GTEST])
#
# Marks <target> as test code: a test program, a test's support library, the
# GoogleTest built for Windows; never what ships or what a benchmark times.
# What a test exercises is the product code, compiled as the build type says;
# the test's own code needs no more than to run and, when it fails, the file
# and line of each frame (ASan and UBSan reports, a backtrace). So where the
# build type optimises, test code is compiled with -Og (which keeps the
# warnings that need optimisation), and where it asks for debug information,
# with line tables only (-g1). A test source that instantiates GoogleTest and
# JSON templates compiles in about two thirds of the time it takes at
# -O2 -g. With PRECOMPILED_GTEST, its sources use the tree's precompiled
# GoogleTest (rq207_precompiled_gtest).
function(rq207_test_code target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PRECOMPILED_GTEST" "" "")
  _rq207_test_code_options(${target})
  if(arg_PRECOMPILED_GTEST)
    rq207_precompiled_gtest(${target})
  endif()
endfunction()
