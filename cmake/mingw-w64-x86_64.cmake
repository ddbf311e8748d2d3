# Cross-building the Windows x64 programs with mingw-w64 (posix threads), linked statically so no
# DLLs need to ship beside them. Programs built here run under Wine's 64-bit loader, so CTest can
# run the Windows tests on this machine, in a Wine prefix of the build's own (QRV_WINEPREFIX in the
# environment chooses another).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QRV_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QRV_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QRV_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QRV_MINGW_HOST}-windres)
set(CMAKE_AR ${QRV_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QRV_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

# The static dependency chain of scripts/windows-deps.sh, named by QRV_MINGW_PREFIX in the
# environment (so try_compile projects see it too).
set(CMAKE_FIND_ROOT_PATH /usr/${QRV_MINGW_HOST})
if(DEFINED ENV{QRV_MINGW_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{QRV_MINGW_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH $ENV{QRV_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthread) goes into every program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(DEFINED ENV{QRV_WINEPREFIX})
  set(QRV_WINEPREFIX $ENV{QRV_WINEPREFIX})
else()
  set(QRV_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${QRV_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine64)
