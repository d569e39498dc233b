# A korva folder stands alone: the executables find the speech library that
# ships with them beside themselves, never in the build tree.
#
# korva_transcribe_beside(<target>)
#   RUNPATH "$ORIGIN" only, in the build tree as once installed, and a link to
#   the build's libtranscribe under its run-time name beside the target's file.
#   A copy of the executable finds the library copied beside it, and a copy
#   without one fails to start instead of reaching back into the build.
function(korva_transcribe_beside target)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "$ORIGIN")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:transcribe>
            $<TARGET_FILE_DIR:${target}>/$<TARGET_SONAME_FILE_NAME:transcribe>
    VERBATIM)
endfunction()
