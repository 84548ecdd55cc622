# Cross-build for 64-bit Windows with MinGW-w64 (the posix thread model, so
# std::thread and friends exist). scripts/find-tools.sh finds the compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MM_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/../scripts/find-tools.cmake)
mm_find_tools(MINGW_CXX MINGW_CC MINGW_RC)
if(NOT MM_MINGW_CXX)
  message(FATAL_ERROR "The MinGW-w64 cross compiler (${MM_MINGW_PREFIX}-g++-posix) was not found. "
                      "Install Debian's g++-mingw-w64-x86-64-posix package.")
endif()
set(CMAKE_CXX_COMPILER ${MM_MINGW_CXX})
if(MM_MINGW_CC)
  set(CMAKE_C_COMPILER ${MM_MINGW_CC})
endif()
if(MM_MINGW_RC)
  set(CMAKE_RC_COMPILER ${MM_MINGW_RC})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${MM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
