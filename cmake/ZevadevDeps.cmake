# Every outside library the build links, found once with global imported targets. The install
# script (scripts/install-deps) is the one place that knows which Debian packages provide them.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto SSL)
find_package(SQLite3 3.40 REQUIRED)
find_package(GTest REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.81 REQUIRED)

pkg_check_modules(ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc icu-i18n)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET GLOBAL re2)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET GLOBAL libpsl)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET GLOBAL uchardet)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET GLOBAL libzstd)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)

if(ZEVADEV_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()

# The pinned icon package lives outside the source tree; the install script puts it here.
set(ZEVADEV_CACHE_DIR "$ENV{HOME}/.cache/zevadev" CACHE PATH "Cache of installed assets")
set(ZEVADEV_ICON_DIR "${ZEVADEV_CACHE_DIR}/npm/node_modules/lucide-static/icons"
    CACHE PATH "Folder of the Lucide SVG icons")
