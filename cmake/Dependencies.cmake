# The system's third-party libraries, all from the distribution.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QEL_ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(QEL_CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
set(QEL_DEPENDENCY_LIBRARIES PkgConfig::QEL_ICU PkgConfig::QEL_CURL OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB)
