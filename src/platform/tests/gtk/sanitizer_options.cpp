// No leak check for the GTK tests. They run the toolkit, its font stack and the
// web engine, which keep what they set up for the life of the process (font
// caches, the accessibility bridge, the JavaScript engine's global objects) and
// let web views go only when their web process has finished, after a test's
// loop has ended. What they hold is reachable from blocks that are never freed,
// so it is reported as leaked through our calls that created it, and the leak
// checker cannot tell it from a leak of ours. Memory errors are still checked.
// Without AddressSanitizer nothing reads this.

// NOLINTNEXTLINE(readability-identifier-naming): the name the sanitizer runtime looks up.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
