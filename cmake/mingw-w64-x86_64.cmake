# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The compiler's thread model: win32 (the default) builds the program;
# GoogleTest needs std::mutex, which only the posix one has (Debian's
# g++-mingw-w64-x86-64-posix), so the unit tests set ARCINSPECT_MINGW_THREADS=posix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARCINSPECT_MINGW_THREADS)
if(ARCINSPECT_MINGW_THREADS STREQUAL "posix")
  set(compiler_suffix -posix)
else()
  set(compiler_suffix)
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc${compiler_suffix})
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++${compiler_suffix})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# One executable that needs no DLL beside it: the C++ and GCC runtimes are
# linked in (the C runtime, msvcrt.dll, is part of Windows).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
