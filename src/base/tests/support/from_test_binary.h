// Files a test binary uses from the build or source tree (the IPC harness, the
// executables, generated models, fixture folders) are named relative to the
// test binary's own folder and found from there at run time.
//
// Absolute paths compiled into a test object would differ between clones of
// the repository and make every such object miss the shared compiler cache, so
// the build turns the paths it hands to tests as compile definitions
// (KORVA_IPC_HARNESS="$<TARGET_FILE:korva-ipc>" and the like) into calls of
// this function; the definitions read as C strings, as before. This header is
// part of every test binary's precompiled header (or forced include).
#pragma once

namespace korva::test_paths {

// `relative` (a path relative to the folder of the running executable) as an
// absolute path. The text stays valid until the process ends.
const char* from_test_binary(const char* relative);

}  // namespace korva::test_paths
