// Linked into every test binary of the ThreadSanitizer build.
//
// libstdc++ 12's std::atomic<std::shared_ptr> guards its pointer with a
// lock bit in the control-block word and releases that lock with a relaxed
// store after a load, so ThreadSanitizer sees a reader's copy of the
// pointer and a later writer's store as unordered. Both happen under the
// library's own lock; the reports name only its internals.
extern "C" const char* __tsan_default_suppressions() {
  return "race:std::_Sp_atomic\n";
}
