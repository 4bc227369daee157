# MinGW-w64 cross toolchain (Debian's posix-thread variant, for std::thread and
# std::mutex). Only the MinGW sysroot and the dependency prefix are searched, so
# nothing from /usr/include or /usr/lib leaks into the Windows build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(DEFINED QV_DEPS_PREFIX)
  set(qv_deps "${QV_DEPS_PREFIX}")
elseif(DEFINED ENV{QV_DEPS_PREFIX})
  set(qv_deps "$ENV{QV_DEPS_PREFIX}")
else()
  set(qv_deps "$ENV{HOME}/.cache/quelvorant/mingw")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${QV_MINGW_TRIPLE} ${qv_deps})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

