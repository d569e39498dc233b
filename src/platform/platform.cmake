# Link libraries of the platform back-ends.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(korva_platform PRIVATE PkgConfig::LIBPULSE)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(korva_platform PRIVATE PkgConfig::LIBPNG)
korva_embed(korva_platform FILE ${PROJECT_SOURCE_DIR}/resources/icons/korva.png
  FUNCTION korva::platform::linux_impl::embedded_icon_png)
