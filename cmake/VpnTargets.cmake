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

# vpn_tests(name SOURCES a_test.cpp ... DEPENDS lib ... [OWN_MAIN]
# [RESOURCE_LOCK resource]): one test binary for a folder's NAME_test.cpp
# files, each case registered with CTest (and never run alongside another
# test that locks the same resource, such as the machine's one auditd).
# Without OWN_MAIN the binary uses GoogleTest's own main. VPN_SOURCE_DIR names
# the folder, for fixture files beside the tests. Each binary is also listed
# for `make memcheck` (see vpn_memcheck_exclude).
function(vpn_tests name)
  cmake_parse_arguments(ARG "OWN_MAIN" "RESOURCE_LOCK" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} test_support GTest::gtest GTest::gmock
                                        Threads::Threads)
  target_compile_definitions(${name} PRIVATE VPN_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  vpn_module_names(${name})
  if(ARG_RESOURCE_LOCK)
    # An empty LABELS is lost on the way to the test properties: it goes last.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES
                         RESOURCE_LOCK "${ARG_RESOURCE_LOCK}" LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  vpn_memcheck_command("$<TARGET_FILE:${name}>")
endfunction()

# vpn_memcheck_command(command): a command line (program and arguments,
# separated by spaces) that `make memcheck` runs under valgrind.
function(vpn_memcheck_command command)
  set_property(GLOBAL APPEND PROPERTY VPN_MEMCHECK_COMMANDS "${command}")
endfunction()

# vpn_memcheck_exclude(name ...): test binaries of vpn_tests that `make
# memcheck` leaves out.
function(vpn_memcheck_exclude)
  foreach(name IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY VPN_MEMCHECK_EXCLUDED "$<TARGET_FILE:${name}>")
  endforeach()
endfunction()

# Writes the commands gathered by vpn_memcheck_command to
# memcheck-commands.txt in the build directory, one a line; call once, last.
function(vpn_write_memcheck_commands)
  get_property(commands GLOBAL PROPERTY VPN_MEMCHECK_COMMANDS)
  get_property(excluded GLOBAL PROPERTY VPN_MEMCHECK_EXCLUDED)
  if(excluded)
    list(REMOVE_ITEM commands ${excluded})
  endif()
  list(JOIN commands "\n" content)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/memcheck-commands.txt" CONTENT "${content}\n")
endfunction()

# vpn_fill_template(target TEMPLATE OUTPUT): OUTPUT, below this folder's build
# folder, made from TEMPLATE (in this folder) by fill_templates at build time
# (misc/fill_templates.cpp fills in the policy word lists); target builds it
# by default.
function(vpn_fill_template target template output)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${output}")
  get_filename_component(dir "${out}" DIRECTORY)
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND fill_templates "${CMAKE_CURRENT_SOURCE_DIR}/${template}" "${out}"
    DEPENDS fill_templates "${CMAKE_CURRENT_SOURCE_DIR}/${template}"
    COMMENT "Filling in ${output} from the policy catalogue" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${out}")
endfunction()
