# Cross-builds for ARM64 Linux with Debian's cross compilers and the :arm64 libraries
# installed through multiarch (scripts/bootstrap.sh --test sets them up). Programs built
# here run on this machine through qemu: the tests under ctest, and JUCE's LV2 and VST3
# manifest helpers during the build, which load the ARM64 plug-ins they describe. JUCE
# builds its juceaide for the build machine itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkgconf's cross personality reads the arm64 libraries' .pc files, not the build machine's.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for ARM64")

find_program(KORVANELL_QEMU_AARCH64 qemu-aarch64-static)
if(NOT KORVANELL_QEMU_AARCH64)
    message(FATAL_ERROR "qemu-aarch64-static is missing: run scripts/bootstrap.sh --test, or install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${KORVANELL_QEMU_AARCH64}")
