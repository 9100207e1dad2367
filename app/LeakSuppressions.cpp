// Under the leak checker: allocations that the font and D-Bus libraries keep
// for the life of the process (their caches) are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
