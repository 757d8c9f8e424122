# Common build settings and helpers shared by every component.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

add_compile_options(-Wall -Wextra)

# The install folder of the libraries, the monitor and the font file, relative to the install root.
set(ULVEX_INSTALL_DIR "Library/Application Support/Halvinor/VARNO_DAvi_Halvinor")
add_compile_definitions(OPENSSL_SUPPRESS_DEPRECATED)

# The sanitizer builds exclude one another: each instruments every object and links its own runtime.
if((ULVEX_SANITIZE AND ULVEX_TSAN) OR (ULVEX_SANITIZE AND ULVEX_FUZZ) OR (ULVEX_TSAN AND ULVEX_FUZZ))
  message(FATAL_ERROR "ULVEX_SANITIZE, ULVEX_TSAN and ULVEX_FUZZ exclude one another: choose one per build folder")
endif()

# A build whose libraries carry a sanitizer runtime: an uninstrumented outside program (pkcs11-tool,
# python, a browser) cannot load them, so the tests that need one are left out of it.
if(ULVEX_SANITIZE OR ULVEX_TSAN)
  set(ULVEX_SANITIZED ON)
else()
  set(ULVEX_SANITIZED OFF)
endif()

if(ULVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ULVEX_TSAN)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "ULVEX_TSAN is set up for gcc's ThreadSanitizer runtime (CXX=g++)")
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "ULVEX_TSAN needs CMAKE_BUILD_TYPE=Debug")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Every test stops at its first report; suppressions only name libraries outside the project.
  set(ULVEX_TSAN_OPTIONS "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp")
endif()

# ulvex_add_test(NAME command [arguments...]): add_test for the suite's tests. In the ThreadSanitizer
# build the command runs through TsanRun.sh, which fails the test on a report from any of its
# processes. A target's program is named by $<TARGET_FILE:...>.
function(ulvex_add_test name)
  if(ULVEX_TSAN)
    add_test(NAME ${name} COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/TsanRun.sh ${CMAKE_BINARY_DIR}/tsan-reports/${name} ${ARGN})
  else()
    add_test(NAME ${name} COMMAND ${ARGN})
  endif()
endfunction()

if(ULVEX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ULVEX_FUZZ needs clang (CXX=clang++)")
  endif()
  # Everything is instrumented for coverage; only the fuzz targets link the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ulvex_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [ENV VAR=value ...] [TIMEOUT secs]
#                 [LABELS label ...])
# One GoogleTest program registered with CTest as one test. The label "threads" marks the tests of
# code that runs threads, which the ThreadSanitizer build runs (ctest -L threads).
function(ulvex_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(ULVEX_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  ulvex_add_test(${name} $<TARGET_FILE:${name}> --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A default private root, so that a test that forgets its own never writes to the machine's /tmp
  # or /Library; tests that need a short root (sockets) make their own with TestRoot.
  set(default_root ${CMAKE_BINARY_DIR}/testroots/${name})
  file(MAKE_DIRECTORY ${default_root}/tmp)
  set(env ULVEX_ROOT=${default_root} ULVEX_BUILD_DIR=${CMAKE_BINARY_DIR} ULVEX_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    ${ULVEX_TSAN_OPTIONS} ${T_ENV})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# ulvex_on_libusb_standin(target ...): test programs linked against the real libusb that run on the
# simulated bus's stand-in. The stand-in's folder is on their run path, searched before the system's,
# so that they also run when started by hand.
function(ulvex_on_libusb_standin)
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_property(TARGET ${target} APPEND PROPERTY BUILD_RPATH ${KEYSIM_LIBUSB_DIR})
      add_dependencies(${target} keysim_libusb)
    endif()
  endforeach()
endfunction()

# ulvex_add_fuzzer(NAME SOURCES a.cpp LIBS lib1)
# A libFuzzer target; scripts/test runs each for a few seconds.
function(ulvex_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ULVEX_FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_property(GLOBAL APPEND PROPERTY ULVEX_FUZZERS ${name})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/BaseExports.cmake)
