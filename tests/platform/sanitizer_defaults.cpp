// Thread-sanitizer suppressions for the sound-server client library, which is not instrumented.
//
// The client library creates some of its mutexes lazily and hands them between its threads
// through its own atomic operations, which the sanitizer cannot see; the first lock on such a
// mutex from the other thread then reads as a race with its allocation. Only that frame is
// suppressed, so races on our own data, which never pass through it, are still reported.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }
