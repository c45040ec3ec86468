// Clang's thread-safety attributes: which lock guards a member, which locks
// a function needs or takes. The clang build checks them as errors
// (-Werror=thread-safety); other compilers read them as nothing. Locks of
// the standard library carry none: use util::Mutex (util/mutex.h).
#pragma once

#if defined(__clang__)
#define ZX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) ZX_THREAD_ANNOTATION(capability(x))
// An RAII type that holds a lock for its lifetime.
#define SCOPED_CAPABILITY ZX_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with the lock held.
#define GUARDED_BY(x) ZX_THREAD_ANNOTATION(guarded_by(x))
// A pointer whose target is read and written only with the lock held.
#define PT_GUARDED_BY(x) ZX_THREAD_ANNOTATION(pt_guarded_by(x))
// Locks that must be taken before (or after) this one.
#define ACQUIRED_BEFORE(...) ZX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller holds the lock (exclusively, or at least shared).
#define REQUIRES(...) ZX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The function takes (or gives back) the lock.
#define ACQUIRE(...) ZX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The function takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) ZX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it).
#define EXCLUDES(...) ZX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) ZX_THREAD_ANNOTATION(lock_returned(x))
// Tells the analysis that the lock is held here (checked by other means).
#define ASSERT_CAPABILITY(x) ZX_THREAD_ANNOTATION(assert_capability(x))
// Leaves a function out of the analysis; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS ZX_THREAD_ANNOTATION(no_thread_safety_analysis)
