find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# Test-signal files (wav, flac) for playback.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# Raw DEFLATE for the backup files: whole-buffer compression, faster than zlib at the same ratio.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# Unicode composition, letter classes and the file browser's name order.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# Other applications' preference domains are binary property lists.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# The session bus: the desktop search provider serves the rooms there.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)

# Standalone Asio; Debian installs it as /usr/include/asio.hpp. It is built as a library of its
# own (Asio's "separate compilation"), so that each file that uses it parses declarations only
# instead of compiling Asio's implementation again.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vesmiro_asio STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/asio_library.cpp)
target_include_directories(vesmiro_asio SYSTEM PUBLIC ${ASIO_INCLUDE_DIR})
target_compile_definitions(vesmiro_asio PUBLIC
  ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_SEPARATE_COMPILATION)
target_link_libraries(vesmiro_asio PUBLIC Threads::Threads)

if(VESMIRO_BUILD_APP)
  pkg_check_modules(GTK4 REQUIRED IMPORTED_TARGET gtk4>=4.8)
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkitgtk-6.0)
  pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkitgtk-web-process-extension-6.0)
endif()

if(VESMIRO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VESMIRO_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
# The real LevelDB and Snappy libraries are oracles for the program's own LevelDB reader and
# appender and Snappy decompressor: tests and benchmarks link them, the program never does.
if(VESMIRO_BUILD_TESTS OR VESMIRO_BUILD_BENCHMARKS)
  find_package(leveldb REQUIRED)
  find_package(Snappy REQUIRED)
endif()
