# Link libraries of the platform back-ends. PulseAudio is opened on first use
# (src/ondemand), so processes that never record do not load it.
target_link_libraries(korva_platform PRIVATE korva::ondemand)
