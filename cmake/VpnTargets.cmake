# Helpers shared by every folder's CMakeLists.txt.

# Every log report names its module as the source path below the tree's root
# without extension (vpn/Common/Utility/sysutils); LOG_PLACE reads it from
# VPN_MODULE, which this sets for each source file of the target.
function(vpn_module_names target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${source_dir}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    string(REGEX REPLACE "\\.[^./]*$" "" module "${rel}")
    set_property(SOURCE "${abs}" TARGET_DIRECTORY ${target}
                 APPEND PROPERTY COMPILE_DEFINITIONS "VPN_MODULE=\"${module}\"")
  endforeach()
endfunction()

# vpn_library(name SOURCES a.cpp ... DEPENDS lib ...): a static library of
# this folder whose headers are included by their path from the tree's root.
function(vpn_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  vpn_module_names(${name})
endfunction()

# vpn_tests(name SOURCES a_test.cpp ... DEPENDS lib ... [OWN_MAIN]): one test
# binary for a folder's NAME_test.cpp files, each case registered with CTest.
# Without OWN_MAIN the binary uses GoogleTest's own main. VPN_SOURCE_DIR names
# the folder, for fixture files beside the tests.
function(vpn_tests name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support GTest::gtest GTest::gmock
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE VPN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  vpn_module_names(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
