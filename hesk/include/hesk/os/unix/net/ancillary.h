// Ancillary data of Unix-domain sockets: a caller-owned control buffer to which descriptor
// (SCM_RIGHTS) and credential (SCM_CREDENTIALS) messages are appended, and the iterators over
// the messages a receive filled in.
#pragma once

#include <sys/socket.h>

#include "hesk/os/fd/raw.h"
#include "keel/option.h"
#include "keel/result.h"
#include "keel/slice.h"
#include "keel/iter.h"

namespace hesk::os::unix::net {
// Range-for over the iterators below (keel/iter.h).
using ::keel::iter::begin;
using ::keel::iter::end;

using keel::Bytes;
using keel::BytesMut;
using keel::i32;
using keel::Option;
using keel::u32;
using keel::usize;

// One credentials record, the kernel's 12-byte struct ucred unchanged.
class SocketCred {
 public:
  SocketCred() : c_{0, 0, 0} {}
  explicit SocketCred(const ucred& c) : c_(c) {}
  i32 get_pid() const { return c_.pid; }
  u32 get_uid() const { return c_.uid; }
  u32 get_gid() const { return c_.gid; }
  void set_pid(i32 v) { c_.pid = v; }
  void set_uid(u32 v) { c_.uid = v; }
  void set_gid(u32 v) { c_.gid = v; }
  const ucred& as_c() const { return c_; }

 private:
  ucred c_;
};
static_assert(sizeof(SocketCred) == 12);

namespace detail {
// Walks fixed-size records of a message's data; a shorter tail is ignored.
template <class T, usize SIZE>
class RecordIter {
 public:
  explicit RecordIter(Bytes data) : data_(data) {}
  Option<T> next() {
    if (data_.len < SIZE) return keel::None;
    T v;
    __builtin_memcpy(&v, data_.ptr, SIZE);
    data_ = data_.from(SIZE);
    return v;
  }
  struct End {};
  class iterator {
   public:
    explicit iterator(RecordIter it) : it_(it), cur_(it_.next()) {}
    T operator*() const { return *cur_; }
    iterator& operator++() {
      cur_ = it_.next();
      return *this;
    }
    bool operator==(End) const { return cur_.is_none(); }

   private:
    RecordIter it_;
    Option<T> cur_;
  };
  iterator begin() const { return iterator(*this); }
  End end() const { return {}; }

 private:
  Bytes data_;
};
}  // namespace detail

// The descriptors of one SCM_RIGHTS message.
using ScmRights = detail::RecordIter<os::fd::RawFd, 4>;
// The records of one SCM_CREDENTIALS message.
using ScmCredentials = detail::RecordIter<SocketCred, 12>;

// Which kind of control message an AncillaryData holds.
enum class AncillaryKind : keel::u8 { Rights, Credentials };

// One decoded control message: ScmRights or ScmCredentials.
class AncillaryData {
 public:
  using Kind = AncillaryKind;
  AncillaryData(Kind k, Bytes data) : kind_(k), data_(data) {}
  Kind kind() const { return kind_; }
  bool is_scm_rights() const { return kind_ == Kind::Rights; }
  bool is_scm_credentials() const { return kind_ == Kind::Credentials; }
  ScmRights scm_rights() const { return ScmRights(is_scm_rights() ? data_ : Bytes()); }
  ScmCredentials scm_credentials() const { return ScmCredentials(is_scm_credentials() ? data_ : Bytes()); }
  Bytes data() const { return data_; }

 private:
  Kind kind_;
  Bytes data_;
};

// A control message of another level or type.
struct AncillaryError {
  i32 cmsg_level;
  i32 cmsg_type;
  bool operator==(const AncillaryError&) const = default;
  // Unknown { cmsg_level: 1, cmsg_type: 3 }
  HESK_EXPORT keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const;
};

// The control messages of a byte span.
class Messages {
 public:
  explicit Messages(Bytes buffer) : buffer_(buffer), current_(nullptr) {}
  HESK_EXPORT Option<keel::Result<AncillaryData, AncillaryError>> next();

 private:
  Bytes buffer_;
  const keel::u8* current_;
};

class SocketAncillary {
 public:
  explicit SocketAncillary(BytesMut buffer) : buffer_(buffer), length_(0), truncated_(false) {}

  usize capacity() const { return buffer_.len; }
  usize len() const { return length_; }
  bool is_empty() const { return length_ == 0; }
  // Whether the last receive lost control data (MSG_CTRUNC).
  bool truncated() const { return truncated_; }
  Messages messages() const { return Messages(Bytes(buffer_.ptr, length_)); }
  void clear() {
    length_ = 0;
    truncated_ = false;
  }

  // Appends one message; false when it does not fit (nothing but `truncated` changes).
  HESK_EXPORT bool add_fds(keel::Slice<const os::fd::RawFd> fds);
  HESK_EXPORT bool add_creds(keel::Slice<const SocketCred> creds);

  // The receive and send operations fill these in.
  BytesMut buffer() const { return buffer_; }
  void set_received(usize length, bool truncated) {
    length_ = length;
    truncated_ = truncated;
  }
  void set_truncated(bool t) { truncated_ = t; }

 private:
  BytesMut buffer_;
  usize length_;
  bool truncated_;
};

}  // namespace hesk::os::unix::net
