// hesk::thread::Thread: the shared handle of a thread (its id, name and parker), and the
// records it points to.
#pragma once

#include <utility>

#include "alloc/string.h"
#include "hesk/sys/sync/thread_parking/futex.h"
#include "hesk/thread/id.h"
#include "keel/option.h"
#include "keel/str/str.h"

namespace hesk::thread {

using keel::u32;
using keel::usize;

using Parker = sys::sync::thread_parking::futex::Parker;

namespace thread_name_string {
// An owned NUL-terminated copy of a thread name that contains no NUL of its own.
class ThreadNameString {
 public:
  // Panics with "thread name may not contain interior null bytes: NulError(...)" when `name`
  // contains a NUL.
  HESK_EXPORT static ThreadNameString from(keel::Str name);
  ThreadNameString(ThreadNameString&& o) noexcept : ptr_(o.ptr_), len_(o.len_) { o.ptr_ = nullptr; }
  ThreadNameString(const ThreadNameString&) = delete;
  ThreadNameString& operator=(const ThreadNameString&) = delete;
  ~ThreadNameString() { drop(); }

  // Gives up the buffer: pointer and length including the NUL.
  const char* into_raw(usize* len_with_nul) {
    const char* p = ptr_;
    *len_with_nul = len_;
    ptr_ = nullptr;
    return p;
  }
  // Frees a buffer given up by into_raw.
  HESK_EXPORT static void free_raw(const char* p, usize len_with_nul);

 private:
  ThreadNameString(const char* p, usize n) : ptr_(p), len_(n) {}
  void drop() {
    if (ptr_) free_raw(ptr_, len_);
  }
  const char* ptr_;
  usize len_;
};
}  // namespace thread_name_string

// The main thread's statically allocated record; start-up fills it.
struct MainThreadInfo {
  u64 id;  // 0 until start-up stores the main thread's id
  Parker parker;
};
HESK_EXPORT extern MainThreadInfo MAIN_THREAD_INFO;

// The fields of a thread record other than the main thread's.
struct OtherInner {
  OtherInner(ThreadId i, const char* n, usize len) : id(i), name(n), name_len(len) {}
  ThreadId id;
  const char* name;  // NUL-terminated; null = unnamed
  usize name_len;    // including the NUL
  Parker parker;
};

// A shared counted record: the two counts, then the fields.
struct ArcOtherInner {
  usize strong;
  usize weak;
  OtherInner data;
};
static_assert(offsetof(ArcOtherInner, data) == 2 * sizeof(usize));

// A handle to a thread. Copying adds a reference (the main variant is never counted); the
// last reference to an other-variant record frees it.
class Thread {
 public:
  static constexpr usize TAG_MAIN = 0;
  static constexpr usize TAG_OTHER = 1;

  HESK_EXPORT static Thread new_(ThreadId id, keel::Str name);
  HESK_EXPORT static Thread new_unnamed(ThreadId id);
  // Stores `id` into MAIN_THREAD_INFO and returns the main variant.
  HESK_EXPORT static Thread new_main(ThreadId id);

  Thread(const Thread& o) : tag_(o.tag_), ptr_(o.ptr_) { retain(); }
  // A moved-from handle is the main thread's (the static record, never counted), so that it
  // stays safe to query.
  Thread(Thread&& o) noexcept : tag_(o.tag_), ptr_(o.ptr_) {
    o.tag_ = TAG_MAIN;
    o.ptr_ = &MAIN_THREAD_INFO;
  }
  Thread& operator=(Thread o) noexcept {
    std::swap(tag_, o.tag_);
    std::swap(ptr_, o.ptr_);
    return *this;
  }
  ~Thread() { release(); }

  ThreadId id() const {
    return tag_ == TAG_MAIN ? ThreadId::from_u64(static_cast<const MainThreadInfo*>(ptr_)->id)
                            : other()->data.id;
  }
  // "main" for the main thread; the name without its NUL, or none.
  keel::Option<keel::Str> name() const {
    if (tag_ == TAG_MAIN) return keel::Str("main");
    const OtherInner& d = other()->data;
    if (!d.name) return keel::None;
    return keel::Str(d.name, d.name_len - 1);
  }
  // The name as a NUL-terminated string, or null when unnamed.
  const char* cname() const {
    if (tag_ == TAG_MAIN) return "main";
    return other()->data.name;
  }
  void unpark() const { parker()->unpark(); }
  Parker* parker() const {
    return tag_ == TAG_MAIN ? &static_cast<MainThreadInfo*>(ptr_)->parker : &other()->data.parker;
  }

  // The record's address: MAIN_THREAD_INFO's, or the fields just past the two counts. Gives
  // up this handle's reference.
  void* into_raw() && {
    void* raw = as_raw();
    ptr_ = &MAIN_THREAD_INFO;
    tag_ = TAG_MAIN;
    return raw;
  }
  void* as_raw() const {
    return tag_ == TAG_MAIN ? ptr_ : static_cast<void*>(&other()->data);
  }
  // Takes over the reference that `raw` (from into_raw) carries.
  static Thread from_raw(void* raw) {
    if (raw == &MAIN_THREAD_INFO) return Thread(TAG_MAIN, raw);
    return Thread(TAG_OTHER, static_cast<char*>(raw) - offsetof(ArcOtherInner, data));
  }
  // A new reference from a raw pointer whose reference stays where it is.
  static Thread clone_from_raw(void* raw) {
    Thread t = from_raw(raw);
    t.retain();
    return t;
  }

  // The parker of the record at `raw` (from into_raw), without taking a reference.
  static Parker* borrow_parker(void* raw) {
    if (raw == &MAIN_THREAD_INFO) return &MAIN_THREAD_INFO.parker;
    return &static_cast<OtherInner*>(raw)->parker;
  }

  bool is_main() const { return tag_ == TAG_MAIN; }
  usize tag() const { return tag_; }

  // Thread { id: ThreadId(n), name: Some("x"), .. }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;

 private:
  Thread(usize tag, void* p) : tag_(tag), ptr_(p) {}
  ArcOtherInner* other() const { return static_cast<ArcOtherInner*>(ptr_); }
  void retain() const {
    if (tag_ == TAG_OTHER) {
      usize old = __atomic_fetch_add(&other()->strong, 1, __ATOMIC_RELAXED);
      if (HESK_UNLIKELY(old > usize(INTPTR_MAX))) refcount_overflow();
    }
  }
  void release() {
    if (tag_ == TAG_OTHER && ptr_) {
      if (__atomic_fetch_sub(&other()->strong, 1, __ATOMIC_RELEASE) == 1) drop_slow(other());
    }
  }
  [[noreturn]] HESK_EXPORT HESK_COLD static void refcount_overflow();
  HESK_EXPORT HESK_COLD static void drop_slow(ArcOtherInner* inner);

  usize tag_;
  void* ptr_;
};
static_assert(sizeof(Thread) == 2 * sizeof(void*));

}  // namespace hesk::thread
