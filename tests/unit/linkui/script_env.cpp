// The script engine keeps its objects in memory of its own that the leak checker cannot
// scan, so everything it holds at exit looks lost; only the engine's own blocks are excused.
extern "C" const char* __lsan_default_suppressions() { return "leak:libjavascriptcoregtk-4.1.so\n"; }
