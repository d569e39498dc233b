// The module a run with windows opens: its entry is defined in
// gtk_desktop.cpp, which the module takes whole from the static library.
