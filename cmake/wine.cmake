# Runs the cross-built Windows executables under Wine, with a prefix of this
# build tree's own, so tests exercise the real Win32 and C runtime calls.
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/find-tools.cmake)
mm_find_tools(WINE64 WINESERVER WINE_PRELOADER)

if(NOT MM_WINE64)
  message(WARNING "Wine's 64-bit loader (wine64) was not found: the Windows tests cannot run. "
                  "Install Debian's wine64 package.")
  set(MM_WINE64 "wine64-not-found")
elseif(NOT MM_WINE_PRELOADER)
  message(WARNING "Wine's preloader was not found beside ${MM_WINE64}: now and then a Windows test "
                  "fails at its start (its heap landed where Windows keeps its shared data). "
                  "Install Debian's wine64-preloader package.")
endif()

set(MM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
