// ThreadSanitizer cannot see GLib's own locking (GLib is not built with it), so it reports the
// GDBus worker thread's use of memory GLib handed over under its locks as races. Those reports
// name GLib's libraries in their stacks; races in our code with no GLib frame still show.
extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n";
}
