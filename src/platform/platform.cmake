# Link libraries of the platform back-ends. PulseAudio and libpng are opened on
# first use (src/ondemand), so processes that never record, play or show an
# icon do not load them.
target_link_libraries(korva_platform PRIVATE korva::ondemand)
korva_embed(korva_platform FILE ${PROJECT_SOURCE_DIR}/resources/icons/korva.png
  FUNCTION korva::platform::linux_impl::embedded_icon_png)
