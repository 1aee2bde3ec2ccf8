# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix threads variant, which gives
# std::thread and std::mutex). Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Set ZT_MINGW_PREFIX to the folder holding the cross-built libraries (protobuf, GoogleTest).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZT_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZT_MINGW_TRIPLE}-gcc-posix ${ZT_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZT_MINGW_TRIPLE}-g++-posix ${ZT_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZT_MINGW_TRIPLE}-windres)
find_program(CMAKE_CROSSCOMPILING_EMULATOR NAMES wine64 wine)

if(NOT ZT_MINGW_PREFIX AND DEFINED ENV{ZT_MINGW_PREFIX})
  set(ZT_MINGW_PREFIX $ENV{ZT_MINGW_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${ZT_MINGW_TRIPLE} ${ZT_MINGW_PREFIX})
# Programs (protoc) come from the build machine; libraries and headers only from the target roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the C and C++ runtimes and winpthread linked in, no extra DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
