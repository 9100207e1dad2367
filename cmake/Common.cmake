# Flags shared by every target of the project: link zarn_flags.
add_library(zarn_flags INTERFACE)
target_compile_options(zarn_flags INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(ZARN_WERROR)
  target_compile_options(zarn_flags INTERFACE -Werror)
endif()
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
  # Only tests have the trees' paths compiled in; see zarn_mark_build_tree.
  target_compile_definitions(${name} PRIVATE
    ZARN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZARN_BINARY_DIR="${PROJECT_BINARY_DIR}")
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

# Writes zarn-build-tree beside every program of the build: it names the source
# and build trees, where a program run from the build finds the resources and
# helper programs it has no install of. `cmake --install` copies the programs
# alone, so an installed one finds everything through its prefix.
# Call once, after every target is defined.
function(zarn_mark_build_tree)
  set(dirs ${PROJECT_SOURCE_DIR})
  set(programDirs "")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
        if(NOT out)
          get_target_property(out ${target} BINARY_DIR)
        endif()
        list(APPEND programDirs ${out})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES programDirs)
  foreach(dir IN LISTS programDirs)
    file(GENERATE OUTPUT ${dir}/zarn-build-tree
         CONTENT "source=${PROJECT_SOURCE_DIR}\nbinary=${PROJECT_BINARY_DIR}\n")
  endforeach()
endfunction()
