# Link libraries of the platform back-ends.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(korva_platform PRIVATE PkgConfig::LIBPULSE)
