# Link libraries of the platform back-ends. PulseAudio and libpng are opened on
# first use (src/ondemand), so processes that never record, play or show an
# icon do not load them.
target_link_libraries(korva_platform PRIVATE korva::ondemand)
korva_embed(korva_platform FILE ${PROJECT_SOURCE_DIR}/resources/icons/korva.png
  FUNCTION korva::platform::linux_impl::embedded_icon_png)

# The X11 back-ends' libraries are opened on first use too (src/ondemand); only
# their headers are needed here.
pkg_check_modules(KORVA_PLATFORM_X11 REQUIRED IMPORTED_TARGET x11 xi xtst xfixes)
get_target_property(korva_platform_x11_includes PkgConfig::KORVA_PLATFORM_X11 INTERFACE_INCLUDE_DIRECTORIES)
if(korva_platform_x11_includes)
  target_include_directories(korva_platform SYSTEM PUBLIC ${korva_platform_x11_includes})
endif()

# The X11 tests' focused application: a GTK window with one entry. GTK is for
# this test program only.
if(TARGET platform_tests)
  pkg_check_modules(KORVA_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(x11_entry_window ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/x11_entry_window.cpp)
  target_link_libraries(x11_entry_window PRIVATE PkgConfig::KORVA_TEST_GTK)
  add_dependencies(platform_tests x11_entry_window)
  target_compile_definitions(platform_tests PRIVATE KORVA_X11_ENTRY_WINDOW="$<TARGET_FILE:x11_entry_window>")
endif()

# The GTK back-ends (main loop, web-view windows, display, tray). Forwarding
# each toolkit function on first use would be most of the toolkit's interface,
# so they are built as a module, libkorva-gtk.so beside the executable, that a
# run with windows on the Linux desktop opens: other processes (the speech
# worker, headless runs) never map GTK, WebKit and their dependency trees. The
# tests link the same code as a static library.
pkg_check_modules(KORVA_PLATFORM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
korva_library(platform_gtk
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_event_loop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_webview_windows.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_display.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_desktop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_tray.cpp
  PUBLIC_LINKS korva::platform korva::shell korva::base
  LINKS PkgConfig::KORVA_PLATFORM_GTK)
if(TARGET platform_tests)
  korva_test(platform_gtk LABEL platform
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/gtk_windows_test.cpp
    LINKS korva::platform_gtk PkgConfig::KORVA_PLATFORM_GTK)
endif()

add_library(korva_gtk_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_module.cpp)
# Beside the executable (src/app), where a run looks for it.
set_target_properties(korva_gtk_module PROPERTIES OUTPUT_NAME korva-gtk PREFIX lib
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
target_link_libraries(korva_gtk_module PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,korva_platform_gtk>"
                      PkgConfig::KORVA_PLATFORM_GTK)
korva_warnings(korva_gtk_module)
