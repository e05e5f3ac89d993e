# CMake toolchain for building the module for 64-bit Windows with mingw-w64
# on Linux (Debian's g++-mingw-w64-x86-64-posix: the POSIX thread model,
# which gives std::thread and std::mutex).
#
#   cmake -S . -B build/win --toolchain tools/windows/mingw-w64-x86_64.cmake \
#     -DPython_INCLUDE_DIR=... -DPython_LIBRARY=.../python311.dll ...
#
# tools/windows/build_module.sh passes the rest (where the Windows CPython's
# headers and DLL are); see there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The C++ runtime and winpthread go inside the .pyd and the test programs,
# so that they need no mingw DLL beside them: they import only Windows' own
# DLLs and python311.dll.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# What pybind11 would ask the target interpreter, which cannot run here.
set(PYTHON_IS_DEBUG 0 CACHE INTERNAL "")
set(PYTHON_MODULE_EXTENSION ".pyd" CACHE INTERNAL "")
set(PYTHON_MODULE_DEBUG_POSTFIX "" CACHE INTERNAL "")
