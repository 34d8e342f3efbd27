// Shared helpers of the I/O tests: byte/string conversion, and scripted readers and writers
// that replay a list of results.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hesk/io/read.h"
#include "hesk/io/write.h"

namespace io_support {

inline std::string str(keel::Bytes b) { return std::string(reinterpret_cast<const char*>(b.ptr), b.len); }
inline keel::Bytes bytes(const std::string& s) { return keel::Bytes(reinterpret_cast<const keel::u8*>(s.data()), s.size()); }
inline keel::Bytes bytes(const char* s) { return keel::Bytes(reinterpret_cast<const keel::u8*>(s), std::strlen(s)); }

// `n` bytes cycling through the `period` characters from `first` on: data whose every slice
// shows where it came from.
inline std::string pattern(size_t n, char first, int period) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char(first + int(i % size_t(period)));
  return s;
}

// One scripted step: an error with this OS code, or this many bytes (-1: all that fit).
struct Step {
  int err = 0;
  long count = -1;
  static Step error(int code) { return Step{code, 0}; }
  static Step take(long n) { return Step{0, n}; }
};

// The steps still to replay; once they run out, every call gets the default step.
class Script {
 public:
  explicit Script(const std::vector<Step>& steps) : steps_(steps.begin(), steps.end()) {}
  Step next() {
    if (steps_.empty()) return Step{};
    Step s = steps_.front();
    steps_.pop_front();
    return s;
  }

 private:
  std::deque<Step> steps_;
};

// A reader over `data` whose calls follow `script` (then: as much as fits, until the data
// ends). It records the span length of every call.
class ScriptedReader : public hesk::io::Read<ScriptedReader> {
 public:
  ScriptedReader(std::string data, std::vector<Step> script = {}) : data_(std::move(data)), script_(script) {}

  hesk::io::Result<keel::usize> read(keel::BytesMut buf) {
    calls.push_back(buf.len);
    Step s = script_.next();
    if (s.err) return keel::Err(hesk::io::Error::from_raw_os_error(s.err));
    keel::usize n = std::min<keel::usize>(buf.len, data_.size() - pos_);
    if (s.count >= 0) n = std::min<keel::usize>(n, keel::usize(s.count));
    if (n) std::memcpy(buf.ptr, data_.data() + pos_, n);
    pos_ += n;
    return keel::Ok(n);
  }
  // Reads into the unfilled part without initialising anything beyond the data.
  hesk::io::Result<keel::Unit> read_buf(keel::io::BorrowedCursor c) {
    calls.push_back(c.capacity());
    Step s = script_.next();
    if (s.err) return keel::Err(hesk::io::Error::from_raw_os_error(s.err));
    keel::usize n = std::min<keel::usize>(c.capacity(), data_.size() - pos_);
    if (s.count >= 0) n = std::min<keel::usize>(n, keel::usize(s.count));
    if (n) std::memcpy(c.as_mut_ptr(), data_.data() + pos_, n);
    c.advance(n);
    pos_ += n;
    return keel::Ok();
  }

  std::vector<keel::usize> calls;

 private:
  std::string data_;
  keel::usize pos_ = 0;
  Script script_;
};

// A writer whose calls follow `script` (then: accepts everything); records every call's
// span length and the accepted bytes.
class ScriptedWriter : public hesk::io::Write<ScriptedWriter> {
 public:
  explicit ScriptedWriter(std::vector<Step> script = {}) : script_(script) {}

  hesk::io::Result<keel::usize> write(keel::Bytes buf) {
    calls.push_back(buf.len);
    Step s = script_.next();
    if (s.err) return keel::Err(hesk::io::Error::from_raw_os_error(s.err));
    keel::usize n = buf.len;
    if (s.count >= 0) n = std::min<keel::usize>(n, keel::usize(s.count));
    out.append(reinterpret_cast<const char*>(buf.ptr), n);
    return keel::Ok(n);
  }
  hesk::io::Result<keel::usize> write_vectored(keel::Slice<const hesk::io::IoSlice> bufs) {
    keel::usize total = 0;
    for (const auto& b : bufs) total += b.len();
    calls.push_back(total);
    vectored_calls.push_back(bufs.len);
    Step s = script_.next();
    if (s.err) return keel::Err(hesk::io::Error::from_raw_os_error(s.err));
    keel::usize n = total;
    if (s.count >= 0) n = std::min<keel::usize>(n, keel::usize(s.count));
    keel::usize left = n;
    for (const auto& b : bufs) {
      keel::usize k = std::min(left, b.len());
      out.append(reinterpret_cast<const char*>(b.as_slice().ptr), k);
      left -= k;
    }
    return keel::Ok(n);
  }
  hesk::io::Result<keel::Unit> flush() {
    ++flushes;
    return keel::Ok();
  }

  std::string out;
  std::vector<keel::usize> calls;
  std::vector<keel::usize> vectored_calls;
  int flushes = 0;

 private:
  Script script_;
};

}  // namespace io_support
