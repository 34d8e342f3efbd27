// Thread ids, thread names and the thread handle's records.
#include <string.h>

#include "alloc/alloc.h"
#include "hesk/rt.h"
#include "hesk/thread/thread.h"
#include "keel/fmt/builders.h"
#include "keel/fmt/num_fn.h"
#include "keel/panicking.h"

namespace hesk::thread {

namespace id_counter {
// Draws thread ids from a shared counter and builds the records that Thread handles point to. A
// named record takes over a NUL-terminated copy of the name made by ThreadNameString, an unnamed
// one stores a null name, and the main thread uses the static MAIN_THREAD_INFO instead of the
// heap. On release, drop_slow frees the name first and then the record, once no weak reference
// holds it.
u64 COUNTER = 0;
}

namespace current_thread::id {
// 0 means that no id has been drawn yet, which works because the counter's first id is 1.
__thread u64 ID = 0;

ThreadId get_or_init_slow() {
  ThreadId id = ThreadId::new_();
  ID = id.as_u64();
  return id;
}
}  // namespace current_thread::id

ThreadId ThreadId::new_() {
  u64 last = __atomic_load_n(&id_counter::COUNTER, __ATOMIC_RELAXED);
  for (;;) {
    // Stops at the top value, since wrapping would hand out 0, the mark for no id, and then repeat
    // ids already in use.
    if (HESK_UNLIKELY(last == UINT64_MAX)) {
      static constexpr keel::panic::Location LOC{"hesk/src/thread/mod.cpp", __LINE__, 9};
      keel::panicking::panic("failed to generate unique thread ID: bitspace exhausted", LOC);
    }
    // A failed exchange puts the counter's current value into last, so the next round starts from
    // there. The winner of the step from 4 to 5 gets id 5. Relaxed order is enough because ids
    // need only differ and publish no other data.
    if (__atomic_compare_exchange_n(&id_counter::COUNTER, &last, last + 1, false, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED))
      return ThreadId(last + 1);
  }
}

keel::fmt::Result ThreadId::fmt_debug(keel::fmt::Formatter& f) const {
  return f.debug_tuple_field1_finish("ThreadId", keel::fmt::debug_value(value_));
}

constinit MainThreadInfo MAIN_THREAD_INFO = {0, {}};

namespace thread_name_string {

namespace {
// The NUL error's Debug form: NulError(<position>, [<bytes in decimal>, ...]).
struct NulError {
  usize position;
  keel::Str bytes;
};

keel::fmt::Result write_decimal(keel::fmt::Formatter& f, usize v) {
  // Writes to the same sink through a separate formatter, so that options set on f for the error
  // as a whole are not passed on to each number.
  keel::fmt::Formatter plain(f.sink().self, f.sink().vtable);
  return keel::fmt::num::display_usize(&v, &plain);
}

keel::fmt::Result fmt_nul_error(const void* value, keel::fmt::Formatter* f) {
  const NulError& e = *static_cast<const NulError*>(value);
  if (f->write_str("NulError(").is_err() || write_decimal(*f, e.position).is_err() || f->write_str(", [").is_err())
    return keel::fmt::ERR;
  for (usize i = 0; i < e.bytes.len; ++i) {
    if (i && f->write_str(", ").is_err()) return keel::fmt::ERR;
    // Going through u8 keeps bytes above 127 from becoming huge values where char is signed. For
    // the three bytes 'a', 0, 'b' the whole text is NulError(1, [97, 0, 98]).
    if (write_decimal(*f, usize(keel::u8(e.bytes.ptr[i]))).is_err()) return keel::fmt::ERR;
  }
  return f->write_str("])");
}
}  // namespace

ThreadNameString ThreadNameString::from(keel::Str name) {
  const void* nul = ::memchr(name.ptr, 0, name.len);
  if (HESK_UNLIKELY(nul != nullptr)) {
    NulError e{usize(static_cast<const char*>(nul) - name.ptr), name};
    keel::Str pieces[1] = {"thread name may not contain interior null bytes: "};
    keel::fmt::FormatArg args[1] = {keel::fmt::FormatArg::from_value(&e, &fmt_nul_error)};
    keel::fmt::Arguments a{pieces, 1, args, 1, nullptr, 0};
    static constexpr keel::panic::Location LOC{"hesk/src/thread/mod.cpp", __LINE__, 43};
    keel::panicking::panic_fmt(a, LOC);
  }
  // The extra byte holds the terminator: a 4-byte name takes 5 bytes, and free_raw must later be
  // given that same 5 as the size.
  char* p = static_cast<char*>(__vorn_alloc(name.len + 1, 1));
  if (!p) alloc::alloc::handle_alloc_error({name.len + 1, 1});
  ::memcpy(p, name.ptr, name.len);
  p[name.len] = '\0';
  return ThreadNameString(p, name.len + 1);
}

void ThreadNameString::free_raw(const char* p, usize len_with_nul) {
  __vorn_dealloc(const_cast<char*>(p), len_with_nul, 1);
}

}  // namespace thread_name_string

namespace {
Thread make_other(ThreadId id, const char* name, usize name_len) {
  ArcOtherInner* inner = alloc::alloc::alloc_one<ArcOtherInner>();
  // The handle returned below takes over this first strong reference, so the count is not raised
  // again.
  inner->strong = 1;
  inner->weak = 1;
  std::construct_at(&inner->data, id, name, name_len);
  return Thread::from_raw(&inner->data);
}
}  // namespace

Thread Thread::new_(ThreadId id, keel::Str name) {
  usize len = 0;
  // into_raw gives up the copy and reports its size, terminator included, in len. From here on the
  // record has to free it, with that size.
  const char* p = thread_name_string::ThreadNameString::from(name).into_raw(&len);
  return make_other(id, p, len);
}

Thread Thread::new_unnamed(ThreadId id) { return make_other(id, nullptr, 0); }

Thread Thread::new_main(ThreadId id) {
  MAIN_THREAD_INFO.id = id.as_u64();
  return Thread(TAG_MAIN, &MAIN_THREAD_INFO);
}

void Thread::refcount_overflow() { sys::pal::unix::abort_internal(); }

void Thread::drop_slow(ArcOtherInner* inner) {
  // An acquire load of the count rather than a fence: the same ordering, and visible to
  // race checkers.
  (void)__atomic_load_n(&inner->strong, __ATOMIC_ACQUIRE);
  // A null name marks an unnamed thread and leaves nothing to free. The name goes with the strong
  // references, although weak ones may keep the record's memory longer.
  if (inner->data.name) thread_name_string::ThreadNameString::free_raw(inner->data.name, inner->data.name_len);
  // The strong references together hold one weak reference, released here.
  if (__atomic_fetch_sub(&inner->weak, 1, __ATOMIC_RELEASE) == 1) {
    (void)__atomic_load_n(&inner->weak, __ATOMIC_ACQUIRE);
    alloc::alloc::dealloc_one(inner);
  }
}

namespace {
// An optional name: None, or Some("...") with the string's escapes.
keel::fmt::Result fmt_optional_name(const void* value, keel::fmt::Formatter* f) {
  const keel::Option<keel::Str>& name = *static_cast<const keel::Option<keel::Str>*>(value);
  if (name.is_none()) return f->write_str("None");
  return f->debug_tuple_field1_finish("Some", keel::fmt::debug_value(*name));
}
}  // namespace

keel::fmt::Result Thread::fmt_debug(keel::fmt::Formatter& f) const {
  ThreadId i = id();
  // Held in a local because the name field below passes its address, which must stay valid until
  // the builder chain has finished.
  keel::Option<keel::Str> n = name();
  return f.debug_struct("Thread")
      .field("id", i)
      .field("name", keel::fmt::DebugValue{&n, &fmt_optional_name})
      .finish_non_exhaustive();
}

}  // namespace hesk::thread
