# SPDX-License-Identifier: MIT
# Cross build for the Windows target: 32-bit x86 with Debian's MinGW-w64
# toolchain (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TELMIRA_MINGW_PREFIX i686-w64-mingw32)
# The win32 thread model: the library uses no threads, and this variant needs
# no thread library at run time.
set(CMAKE_C_COMPILER ${TELMIRA_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${TELMIRA_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${TELMIRA_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${TELMIRA_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${TELMIRA_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TELMIRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
