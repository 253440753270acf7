# Helpers shared by every module's CMakeLists.txt.
#
# tessiva_module(<target> [DIR <dir>] [DEPS ...] [PRIVATE_DEPS ...] [EXCLUDE <regex>...])
#   A static library of every .cpp and .c under the module folder, except the
#   folders tests/, tools/, fuzz/ and bench/. Includes are rooted at the repository:
#   #include "shared/logger/Logger.h".
#   The tests folders <dir>/<sub>/tests (and <dir>/tests) together become one
#   GoogleTest program named <target>_tests, except those with a CMakeLists.txt of
#   their own, which is used instead. bench/ folders each become a program
#   <target>_<sub>_bench.
function(tessiva_module target)
  cmake_parse_arguments(M "" "DIR" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/(tests|tools|fuzz|bench)/")
  foreach(rx IN LISTS M_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${rx}")
  endforeach()
  add_library(${target} STATIC ${sources})
  if(TESSIVA_LIBRARY_UNITY_BATCH)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${TESSIVA_LIBRARY_UNITY_BATCH})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  if(TESSIVA_TESTS)
    tessiva_module_programs(${target} ${M_DIR} tests)
  endif()
  if(TESSIVA_BENCH)
    tessiva_module_programs(${target} ${M_DIR} bench)
  endif()
endfunction()

# A tests/ (or bench/) folder with its own CMakeLists.txt is added as it is; that file
# sees ${TESSIVA_TEST_NAME}/${TESSIVA_TEST_TARGET} (or the TESSIVA_BENCH_ pair), the
# name being <target>_<sub>_tests. The other tests folders of the module make one
# program: each test file includes GoogleTest, GoogleMock, Asio and the module's own
# headers, whose instantiations cost more than most tests' own code, so one program
# per module compiles them a few times instead of once per folder. Bench folders stay
# a program each.
function(tessiva_module_programs target dir kind)
  file(GLOB_RECURSE found LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  list(APPEND found ${dir}/${kind})
  list(FILTER found INCLUDE REGEX "/${kind}$")
  list(REMOVE_DUPLICATES found)
  list(SORT found)
  set(module_tests "")
  set(module_tests_name ${target}_tests)
  foreach(folder IN LISTS found)
    if(NOT IS_DIRECTORY ${folder})
      continue()
    endif()
    file(RELATIVE_PATH rel ${dir} ${folder})
    string(REGEX REPLACE "/?${kind}$" "" sub "${rel}")
    string(REPLACE "/" "_" sub "${sub}")
    if(sub STREQUAL "")
      set(name ${target}_${kind})
    else()
      set(name ${target}_${sub}_${kind})
    endif()
    if(EXISTS ${folder}/CMakeLists.txt)
      if(kind STREQUAL "tests")
        set(TESSIVA_TEST_NAME ${name})
        set(TESSIVA_TEST_TARGET ${target})
      else()
        set(TESSIVA_BENCH_NAME ${name})
        set(TESSIVA_BENCH_TARGET ${target})
      endif()
      add_subdirectory(${folder} ${CMAKE_CURRENT_BINARY_DIR}/${name})
      if(name STREQUAL module_tests_name)
        set(module_tests_name ${target}_folders_tests)
      endif()
      continue()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
    if(NOT sources)
      continue()
    endif()
    if(kind STREQUAL "tests")
      list(APPEND module_tests ${sources})
    else()
      tessiva_bench(${name} SOURCES ${sources} LIBS ${target})
    endif()
  endforeach()
  if(module_tests)
    tessiva_test(${module_tests_name} SOURCES ${module_tests} LIBS ${target})
  endif()
endfunction()

# tessiva_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SHARDS n] [COST s] [GUI] [ISOLATED])
#   The program runs as SHARDS CTest tests (default 1), each one process that runs its
#   share of the program's test cases (GoogleTest's sharding). Starting a sanitized
#   program costs about a second, more than most test cases take, so a process per test
#   case would cost more than the tests. TIMEOUT bounds each shard.
#   ISOLATED: each test case runs in a process of its own (found by listing the program
#   after the build), for programs whose cases cannot share a process: WebKit's
#   JavaScript engine, once torn down in a process, is not set up cleanly again.
#   GUI: the program runs on a virtual X display of its own (scripts/with-display) and
#   its tests carry the label "gui".
#   COST: the seconds its longest shard takes on two cores. A fresh build has no measured
#   times, and CTest starts the costliest tests first, so that the run does not end
#   waiting on a long test started late. Tests labelled webkit, gui or corpus without a
#   COST come before the rest.
function(tessiva_test name)
  cmake_parse_arguments(T "GUI;ISOLATED" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  tessiva_test_headers()
  target_precompile_headers(${name} REUSE_FROM tessiva_test_headers)
  # Some test programs get -pthread from their libraries; a shared header needs all alike.
  target_compile_options(${name} PRIVATE -pthread)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} tessiva_testsupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TESSIVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TESSIVA_BUNDLE_DIR="${TESSIVA_BUNDLE_DIR}")
  if(TESSIVA_SANITIZE)
    # The dynamic-type check guards every member call on a polymorphic object, and the
    # test programs' own code is mostly such calls into GoogleTest, GoogleMock and our
    # fakes: it made their objects several per cent slower to compile and checks only
    # test code. The libraries under test keep it.
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(NOT T_SHARDS)
    set(T_SHARDS 1)
  endif()
  set(command ${name})
  if(T_GUI)
    list(APPEND T_LABELS gui)
    set(command ${PROJECT_SOURCE_DIR}/scripts/with-display $<TARGET_FILE:${name}>)
  endif()
  set(cost 0)
  if(T_COST)
    set(cost ${T_COST})
  elseif(T_LABELS MATCHES "(^|;)(webkit|gui|corpus)(;|$)")
    # Not measured yet, but of the kinds that run long: before the short ones.
    set(cost 60)
  endif()
  if(T_ISOLATED)
    tessiva_test_cases(${name} ${T_TIMEOUT} ${cost} "${T_LABELS}" ${T_GUI})
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(T_SHARDS EQUAL 1)
      set(test ${name})
    else()
      set(test ${name}/${shard})
    endif()
    add_test(NAME ${test} COMMAND ${command})
    set_tests_properties(${test} PROPERTIES
      TIMEOUT ${T_TIMEOUT} COST ${cost}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(T_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
    endif()
  endforeach()
endfunction()

# The headers every test program reads (GoogleTest, GoogleMock, Asio under the task
# runtime), parsed once into a precompiled header that all test programs share: they
# were a sixth of each test batch's compile. The test programs' flags are those of this
# target plus definitions of their own, which a shared header allows; a definition of
# the same name with another value would be refused by the compiler.
function(tessiva_test_headers)
  if(TARGET tessiva_test_headers)
    return()
  endif()
  # A unit of each language: the tests of the C interfaces are written in C, and CMake
  # wants a header of every language a program compiles.
  set(sources ${PROJECT_BINARY_DIR}/tessiva_test_headers.cpp ${PROJECT_BINARY_DIR}/tessiva_test_headers.c)
  foreach(source IN LISTS sources)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "/* The precompiled test headers' own unit. */\n")
    endif()
  endforeach()
  add_library(tessiva_test_headers OBJECT ${sources})
  # Compiled as the programs' code is: position-independent for an executable.
  set_target_properties(tessiva_test_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tessiva_test_headers PRIVATE -fPIE -pthread)
  target_link_libraries(tessiva_test_headers PRIVATE tessiva_runtime GTest::gmock GTest::gtest)
  if(TESSIVA_SANITIZE)
    target_compile_options(tessiva_test_headers PRIVATE -fno-sanitize=vptr)
  endif()
  target_precompile_headers(tessiva_test_headers PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<asio.hpp$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()

# The standard and outside headers most of our files read (the containers, fmt,
# nlohmann's JSON, Asio under the task runtime), parsed once into a precompiled header
# that every library and program shares: reading them was about a quarter of a
# library batch's compile. One header serves the libraries' position-independent code
# and one the programs'; the compiler refuses a header made for the other. Definitions
# of a target's own are allowed beside it; the runtime's Asio settings are taken from
# its target, so that the header is parsed as the code that uses it is.
function(tessiva_shared_headers name kind)
  set(sources ${PROJECT_BINARY_DIR}/${name}.cpp ${PROJECT_BINARY_DIR}/${name}.c)
  foreach(source IN LISTS sources)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "/* A precompiled header's own unit. */\n")
    endif()
  endforeach()
  add_library(${name} OBJECT ${sources})
  if(kind STREQUAL "PIE")
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  target_compile_options(${name} PRIVATE -pthread)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:tessiva_runtime,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${name} PRIVATE fmt::fmt)
  set(headers algorithm atomic chrono condition_variable cstdint deque filesystem fstream functional
    map memory mutex optional set sstream string string_view thread unordered_map unordered_set
    variant vector fmt/format.h nlohmann/json.hpp asio.hpp)
  list(TRANSFORM headers REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(${name} PRIVATE ${headers} "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()

# Gives every library and program under <dir> that has no precompiled header of its own
# the shared one of its kind. Called once, after every module is added. Clang only: GCC
# takes a header only where every definition matches, and most targets' differ.
function(tessiva_share_headers dir)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT TARGET tessiva_library_headers)
    tessiva_shared_headers(tessiva_library_headers PIC)
    tessiva_shared_headers(tessiva_program_headers PIE)
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(ownOnly ${target} TESSIVA_OWN_HEADERS_ONLY)
    # A libFuzzer program's code is instrumented otherwise, which the header must match.
    # A target marked TESSIVA_OWN_HEADERS_ONLY reads only the headers it names itself.
    if(imported OR own OR reused OR ownOnly OR target MATCHES "^tessiva_(library|program)_headers$"
       OR options MATCHES "-fsanitize=fuzzer(;|$)")
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM tessiva_program_headers)
    elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_precompile_headers(${target} REUSE_FROM tessiva_library_headers)
    else()
      continue()
    endif()
    # A shared header needs the flags alike; most targets get -pthread through the runtime.
    target_compile_options(${target} PRIVATE -pthread)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    tessiva_share_headers(${subdir})
  endforeach()
endfunction()

# One CTest test per test case of <name>, listed by running the program after its build.
function(tessiva_test_cases name timeout cost labels gui)
  if(gui)
    set_target_properties(${name} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/with-display")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
  # Labels are set on the listed tests by a script of our own, read after the listing's:
  # passed through the listing, a list keeps only its first label.
  if(labels)
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\" COST ${cost})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()

# tessiva_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program, Release builds only.
function(tessiva_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TESSIVA_BENCH)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE TESSIVA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Linked as the programs it measures are: the toolkit's --export-dynamic would export
  # every symbol of the static libraries, so the linker could drop none of a batch's
  # unreached code, and the benchmark would load (and count) GTK and WebKit for the
  # main program's windows that it never opens.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# tessiva_fuzzer(<name> SOURCES ... LIBS ... [RUNS n] [CORPUS dir] [COST s]): a fuzz target, an
# `LLVMFuzzerTestOneInput` over outside input. Its corpus lies in CORPUS (default:
# corpus/<name> beside the first source).
#   In the clang fuzz build it is a libFuzzer program, and a short seeded run of it from
#   the corpus is a test there (`make fuzz`).
#   In the test build the same sources are linked with our own replay driver instead,
#   and the test replays the corpus and n inputs mutated from it with a fixed seed: CI
#   compiles the libraries once, with the test build's sanitizers.
function(tessiva_fuzzer name)
  cmake_parse_arguments(F "" "RUNS;CORPUS;COST" "SOURCES;LIBS" ${ARGN})
  if(NOT TESSIVA_FUZZ AND NOT TESSIVA_TESTS)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 20000)
  endif()
  if(NOT F_CORPUS)
    list(GET F_SOURCES 0 first)
    get_filename_component(first ${first} ABSOLUTE)
    get_filename_component(first_dir ${first} DIRECTORY)
    set(F_CORPUS ${first_dir}/corpus/${name})
  endif()
  if(TESSIVA_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${name})
    # New inputs go to a scratch folder first, so a run never writes into the sources.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz/new-inputs/${name})
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME ${name} COMMAND ${name} -runs=${F_RUNS} -max_len=4096 -seed=1 ${scratch} ${F_CORPUS})
  else()
    add_executable(${name} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/testsupport/fuzz/FuzzReplayMain.cpp)
    add_test(NAME ${name} COMMAND ${name} --runs ${F_RUNS} --max-len 4096 --seed 1 ${F_CORPUS}
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  # A replay does a fixed amount of work; on a busy 2-core machine under the sanitizers
  # the slowest takes minutes.
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(F_COST)
    set_tests_properties(${name} PROPERTIES COST ${F_COST})
  endif()
endfunction()

# tessiva_protobuf(<target> <proto>): generates the C++ messages of <proto> (a path under
# the repository) into ${PROJECT_BINARY_DIR}/generated/<same folders>/ and compiles them
# into <target>; include them as "<folders>/<name>.pb.h".
function(tessiva_protobuf target proto)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${proto})
  get_filename_component(rel_dir ${rel} DIRECTORY)
  get_filename_component(name ${proto} NAME_WE)
  set(out_dir ${PROJECT_BINARY_DIR}/generated/${rel_dir})
  set(generated ${out_dir}/${name}.pb.cc ${out_dir}/${name}.pb.h)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${generated}
    COMMAND protobuf::protoc --cpp_out=${PROJECT_BINARY_DIR}/generated -I ${PROJECT_SOURCE_DIR} ${proto}
    DEPENDS ${proto} protobuf::protoc
    COMMENT "Generating the messages of ${rel}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()

# The families of libraries the small programs check for. A sanitized build keeps every
# global of a batch object, and what it names, alive from one constructor, so there the
# text and digest helpers of the shared batches come along (glib, ICU, libcrypto); the
# network transports, the desktop and image libraries and the database must stay out
# even there.
if(TESSIVA_SANITIZE)
  set(TESSIVA_NETWORK_LIBRARIES "^lib(curl|ssl|gnutls|gssapi|krb5|ldap|ssh2|rtmp|nghttp2)[-._0-9]")
  set(TESSIVA_DESKTOP_LIBRARIES "^lib(gio|gmodule|gtk|gdk|gdk_pixbuf|png|jpeg|tiff|rsvg|cairo|pango|webkit|javascriptcore|soup|ayatana)[-.0-9]")
  set(TESSIVA_STORAGE_LIBRARIES "^libsqlite3[.]")
else()
  set(TESSIVA_NETWORK_LIBRARIES "^lib(curl|ssl|crypto|gnutls|gssapi|krb5|ldap|ssh2|rtmp|nghttp2)[-._0-9]")
  set(TESSIVA_DESKTOP_LIBRARIES "^lib(glib|gobject|gio|gmodule|gtk|gdk|gdk_pixbuf|png|jpeg|tiff|rsvg|cairo|pango|webkit|javascriptcore|soup|ayatana)[-.0-9]")
  set(TESSIVA_STORAGE_LIBRARIES "^lib(sqlite3|icu[a-z0-9]*)[.]")
endif()
# tessiva_check_libraries(<target> FORBID <regex>...): after each link of the program,
# fails its build when the loader would map for it (directly or through another library)
# a shared library whose file name matches one of the expressions. For the small
# programs: what a library of ours links for one of its parts must never reach a
# program that does not use that part.
function(tessiva_check_libraries target)
  cmake_parse_arguments(C "" "" "FORBID" ${ARGN})
  list(JOIN C_FORBID "|" forbidden)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> "-DFORBIDDEN=${forbidden}"
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLoadedLibraries.cmake
    COMMENT "Checking the libraries ${target} loads"
    VERBATIM)
endfunction()
