// Lock annotations for clang's thread safety analysis (-Wthread-safety), and a mutex that carries
// them. libstdc++'s std::mutex has no capability attributes, so members guarded by a lock use
// base::Mutex and base::MutexLock; the analysis then rejects at compile time any access to a
// GUARDED_BY member without its lock. Other compilers see plain std::mutex and no attributes.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZT_THREAD_ANNOTATION(x)
#endif

#define ZT_CAPABILITY(name) ZT_THREAD_ANNOTATION(capability(name))
#define ZT_SCOPED_CAPABILITY ZT_THREAD_ANNOTATION(scoped_lockable)
#define ZT_GUARDED_BY(m) ZT_THREAD_ANNOTATION(guarded_by(m))
#define ZT_PT_GUARDED_BY(m) ZT_THREAD_ANNOTATION(pt_guarded_by(m))
#define ZT_REQUIRES(...) ZT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZT_EXCLUDES(...) ZT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZT_ACQUIRE(...) ZT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZT_RELEASE(...) ZT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZT_TRY_ACQUIRE(...) ZT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZT_NO_THREAD_SAFETY_ANALYSIS ZT_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zt::base {

// std::mutex with the capability attribute. Meets Lockable, so std::condition_variable_any can
// wait on it directly (the caller holds it through a MutexLock).
class ZT_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZT_ACQUIRE() { m_.lock(); }
  void unlock() ZT_RELEASE() { m_.unlock(); }
  bool try_lock() ZT_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope.
class ZT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) ZT_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() ZT_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace zt::base
