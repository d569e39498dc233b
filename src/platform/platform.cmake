# Link libraries of the platform back-ends. PulseAudio and libpng are opened on
# first use (src/ondemand), so processes that never record, play or show an
# icon do not load them.
target_link_libraries(korva_platform PRIVATE korva::ondemand)
korva_embed(korva_platform FILE ${PROJECT_SOURCE_DIR}/resources/icons/korva.png
  FUNCTION korva::platform::linux_impl::embedded_icon_png)

# The X11 back-ends' libraries, the accessibility bus and the text recogniser
# are opened on first use too (src/ondemand); only their headers are needed here.
pkg_check_modules(KORVA_PLATFORM_X11 REQUIRED IMPORTED_TARGET x11 xi xtst xfixes xscrnsaver)
pkg_check_modules(KORVA_PLATFORM_SCREEN REQUIRED IMPORTED_TARGET atspi-2 dbus-1 glib-2.0 gobject-2.0 tesseract)
get_target_property(korva_platform_x11_includes PkgConfig::KORVA_PLATFORM_X11 INTERFACE_INCLUDE_DIRECTORIES)
if(korva_platform_x11_includes)
  target_include_directories(korva_platform SYSTEM PUBLIC ${korva_platform_x11_includes})
endif()
get_target_property(korva_platform_screen_includes PkgConfig::KORVA_PLATFORM_SCREEN INTERFACE_INCLUDE_DIRECTORIES)
if(korva_platform_screen_includes)
  target_include_directories(korva_platform SYSTEM PRIVATE ${korva_platform_screen_includes})
endif()

# The X11 tests' focused application: a GTK window with one entry. GTK is for
# this test program only.
if(TARGET platform_tests)
  pkg_check_modules(KORVA_TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(x11_entry_window ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/x11_entry_window.cpp)
  target_link_libraries(x11_entry_window PRIVATE PkgConfig::KORVA_TEST_GTK)
  add_dependencies(platform_tests x11_entry_window)
  target_compile_definitions(platform_tests PRIVATE KORVA_X11_ENTRY_WINDOW="$<TARGET_FILE:x11_entry_window>")
  # The screen-reading tests' chat application (a list of bubbles and a
  # compose entry); the reading tests of other subsystems use it too.
  add_executable(chat_window ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/chat_window.cpp)
  target_link_libraries(chat_window PRIVATE PkgConfig::KORVA_TEST_GTK)
  add_dependencies(platform_tests chat_window)
  target_compile_definitions(platform_tests PRIVATE KORVA_CHAT_WINDOW="$<TARGET_FILE:chat_window>")
  # The clipboard tests' owner of a huge picture, served piece by piece.
  add_executable(clipboard_flood_owner ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/clipboard_flood_owner.cpp)
  target_link_libraries(clipboard_flood_owner PRIVATE PkgConfig::KORVA_PLATFORM_X11)
  add_dependencies(platform_tests clipboard_flood_owner)
  target_compile_definitions(platform_tests PRIVATE
                             KORVA_CLIPBOARD_FLOOD_OWNER="$<TARGET_FILE:clipboard_flood_owner>")
endif()

# An accessibility snapshot of a 3000-node GTK window (the test chat window).
korva_benchmark(platform_atspi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/atspi_snapshot_bench.cpp LINKS korva::platform)
if(TARGET platform_atspi_bench AND TARGET chat_window)
  add_dependencies(platform_atspi_bench chat_window)
  target_compile_definitions(platform_atspi_bench PRIVATE KORVA_CHAT_WINDOW="$<TARGET_FILE:chat_window>")
endif()

# An 8 MiB picture's snapshot and restore on the X11 clipboard, against xclip.
korva_benchmark(platform_x11_clipboard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/x11_clipboard_bench.cpp
  LINKS korva::platform)

# The wait for a take's first samples on the PulseAudio server, take after take.
korva_benchmark(platform_pulse_first_audio SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/pulse_first_audio_bench.cpp
  LINKS korva::platform)

# The GTK back-ends (main loop, web-view windows, display, tray). Forwarding
# each toolkit function on first use would be most of the toolkit's interface,
# so they are built as a module, libkorva-gtk.so beside the executable, that a
# run with windows on the Linux desktop opens: other processes (the speech
# worker, headless runs) never map GTK, WebKit and their dependency trees. The
# tests link the same code as a static library.
pkg_check_modules(KORVA_PLATFORM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 xext)
korva_library(platform_gtk
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_event_loop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_webview_windows.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_page_bridge.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_file_drops.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_window_presentation.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_view_pictures.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_display.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_desktop.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_tray.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_dialogs.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_system_theme.cpp
  PUBLIC_LINKS korva::platform korva::shell korva::base
  LINKS PkgConfig::KORVA_PLATFORM_GTK
  # GTK's flags (-pthread) define _REENTRANT, which the shared precompiled header was made without.
  NO_PCH)
if(TARGET platform_tests)
  korva_test(platform_gtk LABEL platform TOOLKIT NO_PCH
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/gtk_windows_test.cpp
    LINKS korva::platform_gtk PkgConfig::KORVA_PLATFORM_GTK)
endif()
korva_benchmark(platform_gtk_first_frame SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/gtk_first_frame_bench.cpp
  LINKS korva::platform_gtk PkgConfig::KORVA_PLATFORM_GTK)

add_library(korva_gtk_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/gtk_module.cpp)
# Beside the executable (src/app), where a run looks for it.
set_target_properties(korva_gtk_module PROPERTIES OUTPUT_NAME korva-gtk PREFIX lib
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
target_link_libraries(korva_gtk_module PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,korva_platform_gtk>"
                      PkgConfig::KORVA_PLATFORM_GTK)
target_link_options(korva_gtk_module PRIVATE
                    "LINKER:--version-script=${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/module_exports.map")
set_property(TARGET korva_gtk_module APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/linux/gtk/module_exports.map)
korva_warnings(korva_gtk_module)
