// The fallback per-thread destructor list.
#include "alloc/raw_vec.h"
#include "hesk/rt.h"
#include "hesk/src/sys/sync/here.h"
#include "hesk/sys/thread_local/destructors.h"
#include "hesk/sys/thread_local/guard.h"
#include "keel/panicking.h"

namespace hesk::sys::thread_local_::destructors::list {

namespace {

struct Entry {
  void* object;
  Dtor dtor;
};
static_assert(sizeof(Entry) == 16 && alignof(Entry) == 8);
constexpr alloc::raw_vec::ElemLayout ENTRY{sizeof(Entry), alignof(Entry)};

// A single-thread cell around a growable array of entries, all zero at thread start.
struct DtorList {
  // 0 free, -1 mutably borrowed.
  keel::isize borrow;
  alloc::raw_vec::RawVecInner buf;
  keel::usize len;

  Entry* entries() { return static_cast<Entry*>(buf.ptr); }
};

__thread DtorList DTORS;

// Releases the borrow also when growing the array unwinds.
struct Borrow {
  Borrow() { DTORS.borrow = -1; }
  ~Borrow() { DTORS.borrow = 0; }
  Borrow(const Borrow&) = delete;
};

}  // namespace

void register_(void* object, Dtor dtor) {
  // Only the allocator, called below to grow the array, can get here while it is borrowed.
  if (DTORS.borrow != 0) hesk::rt::rtabort("the global allocator may not use TLS with destructors");
  Borrow borrow;
  guard::key::enable();
  if (DTORS.len == DTORS.buf.cap) alloc::raw_vec::grow_one(&DTORS.buf, ENTRY, HESK_LIB_HERE);
  DTORS.entries()[DTORS.len++] = Entry{object, dtor};
}

void run() {
  for (;;) {
    if (DTORS.borrow != 0) keel::cell::panic_already_borrowed(keel::cell::BorrowMutError{}, HESK_LIB_HERE);
    // A destructor may register another one (by touching a fresh per-thread variable): it is
    // appended and popped next, in this same loop.
    if (DTORS.len == 0) break;
    Entry e = DTORS.entries()[--DTORS.len];
    e.dtor(e.object);
  }
  alloc::raw_vec::deallocate(&DTORS.buf, ENTRY);
  DTORS.buf = alloc::raw_vec::new_inner(ENTRY);
  DTORS.len = 0;
}

}  // namespace hesk::sys::thread_local_::destructors::list
