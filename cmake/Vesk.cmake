# Shared build rules: warnings, sanitizers and the helpers every module uses.

set(VESK_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang's -Wconversion also checks sign changes, which g++'s leaves out in C++ (and system
  # macros such as libmnl's buffer size trip it); the checked set stays the same on both.
  list(APPEND VESK_WARNINGS -Wno-sign-conversion)
endif()
if(VESK_WERROR)
  list(APPEND VESK_WARNINGS -Werror)
endif()

# The debug build with every test is several gigabytes of debug information; compressing
# it and keeping archives thin (they point at the objects rather than copying them)
# shrinks the tree to about a third, which matters on small build machines.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-gz=zlib>)
  add_link_options($<$<CONFIG:Debug,RelWithDebInfo>:-gz=zlib>)
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endif()

# libstdc++ 12 calls its own deprecated std::get_temporary_buffer inside std::stable_sort,
# stable_partition and inplace_merge, which clang then reports in every caller. Its
# deprecation marks are off under clang (g++ builds still show them).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-U__DEPRECATED)
endif()

# clang links with lld where its own is installed: the sanitized programs with their
# debug information link several times faster than with ld.bfd.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  get_filename_component(vesk_clang_dir ${CMAKE_CXX_COMPILER} REALPATH)
  get_filename_component(vesk_clang_dir ${vesk_clang_dir} DIRECTORY)
  if(EXISTS ${vesk_clang_dir}/ld.lld)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(VESK_SANITIZE OR VESK_BUILD_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
  # The standard library checks its own bounds and preconditions too: ASan does not see
  # every read past a container's end (a deque's blocks are larger than its elements).
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(VESK_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VESK_BUILD_FUZZ needs clang (libFuzzer)")
  endif()
  # One build serves the tests and the fuzz targets: the project's code carries libFuzzer's
  # coverage instrumentation, which the sanitizer runtime answers with empty hooks in the
  # test programs; only the fuzz targets link the fuzzing driver. Test programs and
  # fixtures, which no fuzz target links, set VESK_NO_COVERAGE and skip it.
  add_compile_options($<$<NOT:$<BOOL:$<TARGET_PROPERTY:VESK_NO_COVERAGE>>>:-fsanitize=fuzzer-no-link>)
  # Every fuzz target, wherever it is declared: `cmake --build ... --target vesk_fuzzers`.
  add_custom_target(vesk_fuzzers)
endif()

# Precompiled headers: CMake marks its generated prefix header as a system header under clang,
# which would hide warnings in the project's own headers that it precompiles; they stay errors
# here. Without timestamps in the precompiled header, one that ccache hands back stays valid.
set(CMAKE_PCH_PROLOGUE "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -fno-pch-timestamp)
endif()

# Unity builds (CMAKE_UNITY_BUILD, on in the debug preset): a target's sources compile in
# batches, each batch one translation unit that includes its sources one after the other. Most
# of a source's compile time here goes into instantiating what the headers declare (the
# variant-heavy types' copies, comparisons and visits, GoogleTest's assertions) and into
# generating and instrumenting those functions again in every object; a batch does that once.
# The debug preset puts sixteen sources in a batch: with eight, about a fifth of the build's
# translation units were second and later batches of one target, each parsing and
# instantiating the same headers again; sixteen leaves few of those while an edit still
# recompiles no more than sixteen sources. A batch sees the file-local names of all its
# sources at once (and a header first included by a later source sees those of the earlier
# ones), so they must not repeat within a target: a test source that would clash keeps its
# own in a namespace named after the file, and the sources listed here compile on their own:
# library sources whose file-local helpers repeat another source's (a shared helper would
# serve them all), and two test sources that each define the same printer for GoogleTest.
# Configure with -DCMAKE_UNITY_BUILD=OFF to build every source alone (the release preset
# does), which checks that each includes what it uses.
set(VESK_UNITY_ALONE
  src/DiridaZurudidor/GuideViews/HowToWindows.cpp
  src/DiridaZurudidor/PanelViews/PairingQuestionRow.cpp
  src/DiridaZurudidor/PanelViews/PanelContent.cpp
  src/DiridaZurudidor/PanelViews/PulseChipView.cpp
  src/DiridaZurudidor/SettingsViews/DiagnosticsPageView.cpp
  src/DiridaZurudidor/SettingsViews/SettingsRail.cpp
  src/DiridaZurudidor/SettingsViews/ShareSheetView.cpp
  src/DuroroDavedCG/EvdevKeyLayout.cpp
  src/DuroroDavedCG/WheelSteps.cpp
  src/DuroroDavedCG/XTestTranslator.cpp
  src/DuroroDavedCore/ScrollOutput.cpp
  src/DuroroDavedCore/SyntheticOutput.cpp
  src/DisplayCore/DisplaySourcesPage.cpp
  src/MorvitDeepRecording/LocalStamp.cpp
  src/MorvitDiagnostics/LatencyStats.cpp
  src/MorvitDiagnostics/SendQueueRecorder.cpp
  src/MorvitLink/UsbPeerAuth.cpp
  src/MorvitQUIC/QuicLinkServerTraffic.cpp
  src/MorvitQUIC/tests/QuicLinkLoopbackTests.cpp
  src/MorvitReceiver/ReceiverDiagnostic.cpp
  src/MorvitUSB/UsbmuxProtocol.cpp
  src/MorvitUSB/tests/UsbLinkServiceTests.cpp
  src/Platform/Apps/ExecLine.cpp
  src/Platform/Apps/IconFile.cpp
  src/Platform/Input/XTestBackend.cpp
  src/Platform/Video/FfmpegVideoEncoder.cpp
  src/Platform/Video/Picture.cpp
  src/TabletMapping/PressureSpline.cpp
  src/TabletMapping/StrokeReducer.cpp
  src/TabletProtocol/Crc32.cpp
  src/VadoruvEze/TestCard.cpp)
list(TRANSFORM VESK_UNITY_ALONE PREPEND ${CMAKE_SOURCE_DIR}/)

# vesk_unity_alone(<sources...>): keeps the listed ones out of the unity batches.
function(vesk_unity_alone)
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(source IN_LIST VESK_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# g++ 12 at -O2 (the release preset) also warns inside libstdc++'s own std::string and
# std::vector code once it is inlined into some of ours: a string joined from pieces "forming
# offset [32, N]" or "writing N bytes into a region of size 16" (a temporary's in-place
# buffer), a copied optional string or vector "may be used uninitialized", bytes inserted into
# a reserved vector "overflow the destination" or lie "out of the bounds", memchr given no
# length bound, a vector's delete "with nonzero offset". These are false alarms of its flow
# analysis in correct code (clang, the debug build's compiler, does not warn of them). Each is
# switched off for g++ only, in the one source where it shows: "<source>:<warning>[,...]"; with
# -Warray-bounds off, the same spot shows as -Wstringop-overflow or -overread, so some list
# those too. A warning of g++ at one of our own lines is mended instead.
set(VESK_GCC_FALSE_ALARMS
  src/DiridaZurudidor/DeepRecordingController.cpp:maybe-uninitialized
  src/DiridaZurudidor/Settings/GeneralTab.cpp:array-bounds,stringop-overflow
  src/DiridaZurudidorCore/CompanionStatus.cpp:array-bounds,stringop-overflow
  src/DiridaZurudidorCore/PairingScope.cpp:array-bounds,stringop-overflow
  src/DuroroDavedCG/EventSinkFactory.cpp:array-bounds,stringop-overflow
  src/MorvitDeepRecording/DeepLines.cpp:stringop-overread
  src/MorvitLink/PairRecords.cpp:array-bounds,stringop-overread
  src/MorvitQUIC/SelfSignedCertificate.cpp:free-nonheap-object
  src/MorvitReceiver/TabletReceiver.cpp:maybe-uninitialized
  src/Platform/Apps/ExecLine.cpp:array-bounds,stringop-overflow,stringop-overread
  src/Platform/KeyStore/FileKeyStore.cpp:stringop-overflow)

# vesk_gcc_false_alarms(<sources...>): under g++, switches off the warnings listed above for
# the listed sources.
function(vesk_gcc_false_alarms)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(source IN LISTS ARGN)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
    foreach(entry IN LISTS VESK_GCC_FALSE_ALARMS)
      string(REPLACE ":" ";" entry "${entry}")
      list(GET entry 0 listed)
      if(listed STREQUAL source)
        list(GET entry 1 warnings)
        string(REPLACE "," ";" warnings "${warnings}")
        list(TRANSFORM warnings PREPEND "-Wno-")
        set_property(SOURCE ${CMAKE_SOURCE_DIR}/${source} APPEND PROPERTY COMPILE_OPTIONS ${warnings})
      endif()
    endforeach()
  endforeach()
endfunction()

# vesk_precompile_common(<target> <sources...>)
# Precompiles, once per target, the headers that two or more of its sources include: most of
# a source's compile time here goes into parsing and instantiating headers (the standard
# library's, GoogleTest's, Qt's and the project's own variant-heavy types), and a target's
# sources mostly share them. Only headers that do not pull in C system headers are taken, so
# no system macro (X11's None or Status, for instance) reaches a source that did not ask for
# it; every source still includes what it uses and builds without the precompiled header
# (configure with -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON to check). Making the header costs about
# what parsing it costs, so it pays only where a target has several translation units; in a
# unity build those are its batches and the sources that build alone.
set(VESK_PCH_MIN_UNITS 3 CACHE STRING "Fewest translation units for a target to get a precompiled header")
function(vesk_precompile_common target)
  set(sources "")
  foreach(source IN LISTS ARGN)
    if(source MATCHES "\\.cpp$")
      list(APPEND sources ${source})
    endif()
  endforeach()
  list(LENGTH sources count)
  if(CMAKE_UNITY_BUILD)
    set(alone 0)
    foreach(source IN LISTS sources)
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(source IN_LIST VESK_UNITY_ALONE)
        math(EXPR alone "${alone} + 1")
      endif()
    endforeach()
    math(EXPR batched "${count} - ${alone}")
    set(batch_size 8)  # CMake's default
    if(DEFINED CMAKE_UNITY_BUILD_BATCH_SIZE)
      set(batch_size ${CMAKE_UNITY_BUILD_BATCH_SIZE})
    endif()
    if(NOT batch_size GREATER 0)
      set(batch_size ${batched})
    endif()
    if(batched GREATER 0)
      math(EXPR count "${alone} + (${batched} + ${batch_size} - 1) / ${batch_size}")
    endif()
  endif()
  if(count LESS VESK_PCH_MIN_UNITS)
    return()
  endif()
  set(seen "")
  foreach(source IN LISTS sources)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(source_dir ${source} DIRECTORY)
    file(STRINGS ${source} lines REGEX "^#include [<\"]")
    set(mine "")
    foreach(line IN LISTS lines)
      set(header "")
      if(line MATCHES "^#include <([A-Za-z_0-9]+|(gtest|gmock)/[a-z_-]+\\.h|nlohmann/json\\.hpp)>")
        set(header "<${CMAKE_MATCH_1}>")
      elseif(line MATCHES "^#include \"([^\"]+\\.h)\"")
        foreach(dir ${source_dir} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
          if(EXISTS ${dir}/${CMAKE_MATCH_1})
            get_filename_component(header ${dir}/${CMAKE_MATCH_1} ABSOLUTE)
            break()
          endif()
        endforeach()
      endif()
      if(header AND NOT header IN_LIST mine)
        list(APPEND mine ${header})
        string(MAKE_C_IDENTIFIER "${header}" key)
        if(NOT DEFINED uses_${key})
          set(uses_${key} 0)
          list(APPEND seen ${header})
        endif()
        math(EXPR uses_${key} "${uses_${key}} + 1")
      endif()
    endforeach()
  endforeach()
  set(system "")
  set(project "")
  foreach(header IN LISTS seen)
    string(MAKE_C_IDENTIFIER "${header}" key)
    if(uses_${key} LESS 2)
      continue()
    endif()
    if(header MATCHES "^<")
      list(APPEND system ${header})
    else()
      file(STRINGS ${header} c_includes REGEX "^#include <[^>]*\\.h>")
      list(FILTER c_includes EXCLUDE REGEX "<(gtest|gmock)/")
      if(NOT c_includes)
        list(APPEND project ${header})
      endif()
    endif()
  endforeach()
  if(system OR project)
    target_precompile_headers(${target} PRIVATE ${system} ${project})
  endif()
endfunction()

# vesk_module(<Name> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# A module library; its include root is src/.
function(vesk_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    vesk_precompile_common(${name} ${ARG_SOURCES})
    vesk_unity_alone(${ARG_SOURCES})
    vesk_gcc_false_alarms(${ARG_SOURCES})
  else()
    # A module of headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VESK_MODULES ${name})
endfunction()

# vesk_tests(<Name> SOURCES ... [DEPS ...] [LABELS ...] [XVFB])
# One GoogleTest executable per module, registered with CTest.
# XVFB runs the executable under xvfb-run so it has an X server.
function(vesk_tests name)
  if(NOT VESK_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "XVFB" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES VESK_NO_COVERAGE ON)
  vesk_precompile_common(${name} ${ARG_SOURCES})
  vesk_unity_alone(${ARG_SOURCES})
  if(ARG_XVFB)
    add_test(NAME ${name}
      COMMAND xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  # A time-out guards against a hang, not against slowness: on a loaded two-core machine the
  # longest programs run for minutes.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# vesk_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target; its seed corpus
# lives in fuzz/corpus/<name>/.
function(vesk_fuzz name)
  if(NOT VESK_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  add_dependencies(vesk_fuzzers ${name})
endfunction()

# vesk_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program.
function(vesk_bench name)
  if(NOT VESK_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()

# vesk_linked_libraries(<source> <out-var>): the libraries a single-file program
# names on its "// links: A B C" line.
function(vesk_linked_libraries source out)
  file(STRINGS ${source} lines REGEX "^// links: ")
  set(result "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^// links: " "" names "${line}")
    separate_arguments(names UNIX_COMMAND "${names}")
    list(APPEND result ${names})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# vesk_fixture(<name> SOURCES ... DEPS ...): a test-only library in testing/.
function(vesk_fixture name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VESK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES VESK_NO_COVERAGE ON)
  vesk_precompile_common(${name} ${ARG_SOURCES})
  vesk_unity_alone(${ARG_SOURCES})
endfunction()
