// DynWrite: a writer seen through an operations table, for code that must take "some
// writer" without being a template (a report that goes to standard error or into a
// captured-output buffer, chosen at run time).
#pragma once

#include "hesk/io/write.h"

namespace hesk::io {

// The operations of one writer type, in a fixed order.
struct WriteTable {
  Result<usize> (*write)(void* self, Bytes buf);
  Result<usize> (*write_vectored)(void* self, keel::Slice<const IoSlice> bufs);
  Result<Unit> (*flush)(void* self);
  Result<Unit> (*write_all)(void* self, Bytes buf);
  Result<Unit> (*write_fmt)(void* self, const keel::fmt::Arguments* args);
};

namespace detail {
template <class W>
struct WriteTableFor {
  static Result<usize> write(void* s, Bytes b) { return static_cast<W*>(s)->write(b); }
  static Result<usize> write_vectored(void* s, keel::Slice<const IoSlice> b) { return static_cast<W*>(s)->write_vectored(b); }
  static Result<Unit> flush(void* s) { return static_cast<W*>(s)->flush(); }
  static Result<Unit> write_all(void* s, Bytes b) { return static_cast<W*>(s)->write_all(b); }
  static Result<Unit> write_fmt(void* s, const keel::fmt::Arguments* a) { return static_cast<W*>(s)->write_fmt(*a); }
  static constexpr WriteTable TABLE{&write, &write_vectored, &flush, &write_all, &write_fmt};
};
}  // namespace detail

// A borrowed writer of any type; the writer must outlive it.
class DynWrite : public Write<DynWrite> {
 public:
  template <class W>
    requires(!std::is_same_v<W, DynWrite>)
  explicit DynWrite(W& w) : self_(&w), table_(&detail::WriteTableFor<W>::TABLE) {}
  DynWrite(void* self, const WriteTable* table) : self_(self), table_(table) {}

  Result<usize> write(Bytes buf) { return table_->write(self_, buf); }
  Result<usize> write_vectored(keel::Slice<const IoSlice> bufs) { return table_->write_vectored(self_, bufs); }
  Result<Unit> flush() { return table_->flush(self_); }
  Result<Unit> write_all(Bytes buf) { return table_->write_all(self_, buf); }
  Result<Unit> write_fmt(const keel::fmt::Arguments& args) { return table_->write_fmt(self_, &args); }

 private:
  void* self_;
  const WriteTable* table_;
};

}  // namespace hesk::io
