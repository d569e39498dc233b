# A korva folder stands alone: the executables find the libraries that ship
# with them (libtranscribe) beside themselves, never in the build tree.
#
# korva_runpath_beside(<target>)
#   RUNPATH "$ORIGIN" once installed. In the build tree "$ORIGIN" comes first,
#   then the build's own library folders as paths relative to "$ORIGIN", so a
#   copy of the executable with its libraries beside it uses those, and a copy
#   without them fails to start instead of reaching back into the build.
function(korva_runpath_beside target)
  set_target_properties(${target} PROPERTIES
    BUILD_RPATH "$ORIGIN"
    BUILD_RPATH_USE_ORIGIN ON
    INSTALL_RPATH "$ORIGIN")
endfunction()
