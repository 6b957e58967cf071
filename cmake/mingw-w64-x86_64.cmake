# Cross-building the logic and its unit tests for 64-bit Windows with Debian's mingw-w64 (GCC,
# posix threads variant: std::thread and std::mutex need it), run under wine by CTest.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTAMVERO_WINDOWS_PREFIX=DIR ...
#
# TAMVERO_WINDOWS_PREFIX is the dependency prefix that scripts/windows-prefix builds (googletest,
# libsodium, nlohmann-json, ICU's headers and the stand-in icu.dll). `make test-windows` does all this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAMVERO_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TAMVERO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMVERO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMVERO_MINGW}-windres)

# The test programs carry the C++ runtime, libgcc and winpthreads inside them, so wine needs no
# DLL of the compiler's; the only DLL they use is the system's icu.dll, opened at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Try-compiles see the prefix as well (check_* calls, find_package in sub-builds).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAMVERO_WINDOWS_PREFIX)
if(NOT TAMVERO_WINDOWS_PREFIX AND DEFINED ENV{TAMVERO_WINDOWS_PREFIX})
  set(TAMVERO_WINDOWS_PREFIX "$ENV{TAMVERO_WINDOWS_PREFIX}")
endif()

# Libraries, headers and packages come from mingw's own tree and the prefix, never from the
# build machine's /usr; programs (pkg-config, python3) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAMVERO_MINGW} ${TAMVERO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(TAMVERO_WINDOWS_PREFIX)
  # pkg-config reads only the prefix's .pc files; their paths are already absolute.
  set(ENV{PKG_CONFIG_LIBDIR} "${TAMVERO_WINDOWS_PREFIX}/lib/pkgconfig:${TAMVERO_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# CTest (and the test discovery after each link) runs the programs through wine, in a
# WINEPREFIX of the build folder's own that scripts/wine-run makes on first use.
get_filename_component(_tamvero_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_tamvero_wine_run};${CMAKE_BINARY_DIR}/wine;${TAMVERO_WINDOWS_PREFIX}")
