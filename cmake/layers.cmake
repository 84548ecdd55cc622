# The product's layers, one library per folder of src/. Each folder's
# CMakeLists.txt states with target_link_libraries which layers it may use;
# tools/check_layers.py reads the graph from there to check the #include lines.
# Included by the top-level project, and by fuzz/ (MM_LAYERS_ONLY set: no
# programs, no tests).

if(NOT TARGET mm_warnings)
  add_library(mm_warnings INTERFACE)
  target_compile_options(mm_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
    -Wimplicit-fallthrough -Wformat=2
    $<$<BOOL:${MM_WERROR}>:-Werror>
    # GCC 12 reports std::string appends inlined at -O2 as overlapping copies
    # (a known false positive).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endif()

# Unit tests sit beside the code; each folder names its own, and they are
# built into one executable (tests/CMakeLists.txt).
function(mm_unit_tests)
  foreach(source IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY MM_UNIT_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
endfunction()

get_filename_component(MM_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)
# The library's public interface, include/modmanifest.h.
get_filename_component(MM_INCLUDE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../include ABSOLUTE)
foreach(layer failure text digest path platform fs app lib cli)
  add_subdirectory(${MM_SOURCE_ROOT}/${layer} ${CMAKE_BINARY_DIR}/src/${layer})
endforeach()
