# Flags shared by every target of the project: link zarn_flags.
add_library(zarn_flags INTERFACE)
target_compile_options(zarn_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(ZARN_WERROR)
  target_compile_options(zarn_flags INTERFACE -Werror)
endif()
target_compile_definitions(zarn_flags INTERFACE
  ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
if(ZARN_SANITIZE)
  target_compile_options(zarn_flags INTERFACE
    -fsanitize=${ZARN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(zarn_flags INTERFACE -fsanitize=${ZARN_SANITIZE})
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

# zarn_add_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [TIMEOUT s])
# One test program per call; each GoogleTest case becomes one CTest test.
# Without TIMEOUT a test has ctest's own limit (--timeout), which a test's
# TIMEOUT property would override: a slow build or a busy machine needs the
# caller's limit, not a fixed one.
function(zarn_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zarn_testsupport GTest::gmock GTest::gtest_main zarn_flags)
  set(properties "")
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  if(T_TIMEOUT)
    list(APPEND properties TIMEOUT ${T_TIMEOUT})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
