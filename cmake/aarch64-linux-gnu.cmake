# Cross build for the board (arm64) on a Debian host with the arm64
# development packages installed through multiarch (scripts/deps.sh arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and package files from /usr/lib/aarch64-linux-gnu only; headers
# are shared in /usr/include; programs (protoc) are the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Test programs run through the emulator (binfmt is not assumed).
# The arm64 libraries are the multiarch ones under /usr/lib/aarch64-linux-gnu
# (the cross toolchain's own sysroot holds an older C library).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L /)
