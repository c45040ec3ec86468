# Cross build for another Debian architecture (ZX_ARCH: arm64, armhf, ...)
# with Debian's cross compilers (crossbuild-essential-ARCH) and the -dev
# packages of that architecture installed beside the build machine's
# (multiarch: libraries below /usr/lib/<triplet>, headers shared).
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/debian-cross.cmake -DZX_ARCH=arm64
# Programs that run during the build (protoc) are the build machine's; the
# test programs run under qemu-user.
if(NOT ZX_ARCH)
  set(ZX_ARCH $ENV{ZX_ARCH})
endif()
if(NOT ZX_ARCH)
  message(FATAL_ERROR "debian-cross.cmake: set ZX_ARCH to a Debian architecture (arm64, armhf)")
endif()
# Kept in the cache and handed to try_compile projects, which read this file again.
set(ZX_ARCH ${ZX_ARCH} CACHE STRING "Debian architecture of the cross build")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZX_ARCH)

function(zx_dpkg_architecture variable out)
  execute_process(COMMAND dpkg-architecture -a ${ZX_ARCH} -q ${variable}
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR value STREQUAL "")
    message(FATAL_ERROR "debian-cross.cmake: dpkg-architecture does not know ${ZX_ARCH}")
  endif()
  set(${out} ${value} PARENT_SCOPE)
endfunction()
zx_dpkg_architecture(DEB_HOST_GNU_TYPE zx_gnu_type)
zx_dpkg_architecture(DEB_HOST_GNU_CPU zx_gnu_cpu)
zx_dpkg_architecture(DEB_HOST_MULTIARCH zx_multiarch)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${zx_gnu_cpu})
set(CMAKE_C_COMPILER ${zx_gnu_type}-gcc)
set(CMAKE_CXX_COMPILER ${zx_gnu_type}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${zx_multiarch})
# GCC notes on armhf where a type is passed as GCC 7.1 changed it: that
# matters only beside objects of older compilers, which this build has none of.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch has no separate root: libraries and CMake packages are found
# below /usr/lib/<triplet> through CMAKE_LIBRARY_ARCHITECTURE, programs
# on the build machine's PATH.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${zx_multiarch}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

find_program(ZX_QEMU NAMES qemu-${zx_gnu_cpu}-static qemu-${zx_gnu_cpu})
if(ZX_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZX_QEMU})
endif()
