# Cross build for 32-bit Windows with Debian's MinGW-w64 (posix threads).
# Its programs run under a WoW64 Wine, as on 64-bit Windows (tests/wow64/):
# the 64-bit Wine of a machine without one cannot start them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TAMBERLO_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMBERLO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMBERLO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMBERLO_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAMBERLO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Test programs run under Wine (see scripts/wine/run.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine/run.sh)
