# Cross-compiling for 64-bit Windows with Debian's MinGW-w64.  The -posix
# compilers, because the -win32 ones lack std::thread and std::mutex; every
# program and module is linked with -static, so that none needs the MinGW
# runtime DLLs (libstdc++, libgcc, libwinpthread) beside it.
#
# NETFETCH_WINDOWS_DEPS names the prefix that scripts/windows-deps.sh fills
# with OpenSSL, libssh2, nghttp2 and libcurl; it is searched like the MinGW
# sysroot.  Not given, it is the set the script made ready last in its cache
# (the link `current` there), so that a fresh clone configures from a cache
# made by another.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

if(NOT NETFETCH_WINDOWS_DEPS)
  if(DEFINED ENV{NETFETCH_DEPS_CACHE})
    set(deps_cache $ENV{NETFETCH_DEPS_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(deps_cache $ENV{XDG_CACHE_HOME}/netfetch/windows-deps)
  else()
    set(deps_cache $ENV{HOME}/.cache/netfetch/windows-deps)
  endif()
  set(NETFETCH_WINDOWS_DEPS ${deps_cache}/current CACHE PATH
    "The prefix of the Windows dependencies (scripts/windows-deps.sh)")
endif()
set(CMAKE_FIND_ROOT_PATH ${NETFETCH_WINDOWS_DEPS} /usr/${MINGW_TRIPLET})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NETFETCH_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives: libz.dll.a would make a module depend on zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Windows programs built here run under Wine (tests, gtest discovery).
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_PROGRAM})
endif()
