// The channel errors: the receive-side ones with their texts in the library, the send-side
// ones holding the message back (generic).
#pragma once

#include <utility>

#include "keel/fmt/builders.h"

namespace hesk::sync::mpsc {

// recv on an empty channel whose senders are gone.
struct RecvError {
  // "receiving on a closed channel", padded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("RecvError"); }
  constexpr bool operator==(const RecvError&) const = default;
};

struct TryRecvError {
  enum Kind : keel::u8 { Empty = 0, Disconnected = 1 };
  Kind kind;
  constexpr TryRecvError(Kind k) : kind(k) {}
  // "receiving on an empty channel" / "receiving on a closed channel", padded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.write_str(kind == Empty ? keel::Str("Empty") : keel::Str("Disconnected"));
  }
  constexpr bool operator==(const TryRecvError&) const = default;
};
static_assert(sizeof(TryRecvError) == 1);

struct RecvTimeoutError {
  enum Kind : keel::u8 { Timeout = 0, Disconnected = 1 };
  Kind kind;
  constexpr RecvTimeoutError(Kind k) : kind(k) {}
  // "timed out waiting on channel" / "channel is empty and sending half is closed", padded.
  HESK_EXPORT keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.write_str(kind == Timeout ? keel::Str("Timeout") : keel::Str("Disconnected"));
  }
  constexpr bool operator==(const RecvTimeoutError&) const = default;
};
static_assert(sizeof(RecvTimeoutError) == 1);

// send after the receiver is gone; the message comes back. Debug never shows the message.
template <class T>
struct SendError {
  T value;
  T into_inner() && { return std::move(value); }
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const { return f.pad("sending on a closed channel"); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("SendError { .. }"); }
};

template <class T>
struct TrySendError {
  enum Kind : keel::u8 { Full = 0, Disconnected = 1 };
  Kind kind;
  T value;
  bool is_full() const { return kind == Full; }
  bool is_disconnected() const { return kind == Disconnected; }
  T into_inner() && { return std::move(value); }
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const {
    return f.pad(kind == Full ? keel::Str("sending on a full channel") : keel::Str("sending on a closed channel"));
  }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const {
    return f.write_str(kind == Full ? keel::Str("Full(..)") : keel::Str("Disconnected(..)"));
  }
};

template <class T>
struct SendTimeoutError {
  enum Kind : keel::u8 { Timeout = 0, Disconnected = 1 };
  Kind kind;
  T value;
  bool is_timeout() const { return kind == Timeout; }
  bool is_disconnected() const { return kind == Disconnected; }
  T into_inner() && { return std::move(value); }
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const {
    return f.pad(kind == Timeout ? keel::Str("timed out waiting on send operation")
                                 : keel::Str("sending on a disconnected channel"));
  }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return f.write_str("SendTimeoutError(..)"); }
};

}  // namespace hesk::sync::mpsc

namespace hesk::sync::mpmc {
using mpsc::RecvError;
using mpsc::RecvTimeoutError;
using mpsc::SendError;
using mpsc::SendTimeoutError;
using mpsc::TryRecvError;
using mpsc::TrySendError;
}  // namespace hesk::sync::mpmc
