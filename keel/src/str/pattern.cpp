// The character searcher, the Two-Way substring searcher and substring containment.
#include "keel/str/pattern.h"

#include "keel/slice/memchr.h"

namespace keel::str::pattern {

namespace {

// Byte length of the character whose first byte is `lead` (the text is valid UTF-8).
constexpr usize utf8_width(u8 lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
constexpr bool is_continuation(u8 b) { return (b & 0xC0) == 0x80; }

const u8* bytes_of(Str s) { return reinterpret_cast<const u8*>(s.ptr); }

bool equal_bytes(const u8* a, const u8* b, usize n) { return __builtin_memcmp(a, b, n) == 0; }

// Start of the character that ends at `end` (the text is valid UTF-8 and `floor` is a
// boundary below `end`).
usize prev_boundary(const u8* p, usize floor, usize end) {
  usize i = end - 1;
  while (i > floor && is_continuation(p[i])) --i;
  return i;
}

}  // namespace

// ---- CharSearcher ----

SearchStep CharSearcher::next() {
  usize old = finger;
  if (old >= finger_back) return SearchStep::done();
  const u8* p = bytes_of(haystack_);
  usize n = utf8_width(p[old]);
  finger = old + n;
  if (n == utf8_size && equal_bytes(p + old, utf8_encoded, n)) return SearchStep::match(old, finger);
  return SearchStep::reject(old, finger);
}

SearchStep CharSearcher::next_back() {
  usize old = finger_back;
  if (finger >= old) return SearchStep::done();
  const u8* p = bytes_of(haystack_);
  usize start = prev_boundary(p, finger, old);
  finger_back = start;
  if (old - start == utf8_size && equal_bytes(p + start, utf8_encoded, utf8_size))
    return SearchStep::match(start, old);
  return SearchStep::reject(start, old);
}

Option<Range> CharSearcher::next_match() {
  const u8* p = bytes_of(haystack_);
  const u8 last = utf8_encoded[utf8_size - 1];
  while (finger < finger_back) {
    Option<usize> found = slice::memchr::memchr(last, Bytes(p + finger, finger_back - finger));
    if (!found) break;
    finger += *found + 1;
    if (finger >= utf8_size && equal_bytes(p + finger - utf8_size, utf8_encoded, utf8_size))
      return Range{finger - utf8_size, finger};
  }
  finger = finger_back;
  return None;
}

Option<Range> CharSearcher::next_match_back() {
  const u8* p = bytes_of(haystack_);
  const u8 last = utf8_encoded[utf8_size - 1];
  const usize shift = utf8_size - 1;
  while (finger < finger_back) {
    Option<usize> found = slice::memchr::memrchr(last, Bytes(p + finger, finger_back - finger));
    if (!found) break;
    usize index = finger + *found;
    if (index >= shift && equal_bytes(p + index - shift, utf8_encoded, utf8_size)) {
      finger_back = index - shift;
      return Range{index - shift, index + 1};
    }
    finger_back = index;
  }
  finger_back = finger;
  return None;
}

// ---- Two-Way construction ----

namespace {

// The maximal-suffix scan over a needle of length n whose bytes `at(i)` gives, under the byte
// order (or, with `order_greater`, the reversed order). Stops early once the period reaches
// `stop_period` (0: never). Leaves the start of the suffix (the critical position) and its
// period in *crit and *per.
template <class At>
void scan_maximal_suffix(usize n, const At& at, bool order_greater, usize stop_period, usize* crit, usize* per) {
  usize left = 0, right = 1, offset = 0, period = 1;
  while (right + offset < n) {
    u8 a = at(right + offset);
    u8 b = at(left + offset);
    if (order_greater ? a > b : a < b) {
      // The suffix at `right` is smaller: the period is the whole prefix so far.
      right += offset + 1;
      offset = 0;
      period = right - left;
    } else if (a == b) {
      // Still repeating the current period.
      if (offset + 1 == period) {
        right += offset + 1;
        offset = 0;
      } else {
        ++offset;
      }
    } else {
      // The suffix at `right` is larger: it becomes the candidate.
      left = right;
      right += 1;
      offset = 0;
      period = 1;
    }
    if (period == stop_period) break;
  }
  *crit = left;
  *per = period;
}

// The maximal suffix of `arr`: its start (the critical position) and its period.
void maximal_suffix(Bytes arr, bool order_greater, usize* crit, usize* per) {
  scan_maximal_suffix(arr.len, [arr](usize i) { return arr[i]; }, order_greater, 0, crit, per);
}

// The same computation on the reversed needle, stopped once the known period is reached;
// returns the critical position counted from the end.
usize reverse_maximal_suffix(Bytes arr, usize known_period, bool order_greater) {
  usize crit, period;
  const usize n = arr.len;
  scan_maximal_suffix(n, [arr, n](usize i) { return arr[n - 1 - i]; }, order_greater, known_period, &crit, &period);
  return crit;
}

u64 byteset_create(Bytes b) {
  u64 set = 0;
  for (usize i = 0; i < b.len; ++i) set |= u64(1) << (b[i] & 0x3F);
  return set;
}

}  // namespace

TwoWaySearcher TwoWaySearcher::new_(Bytes needle, usize haystack_len) {
  usize crit_false, period_false, crit_true, period_true;
  maximal_suffix(needle, false, &crit_false, &period_false);
  maximal_suffix(needle, true, &crit_true, &period_true);
  usize crit_pos = crit_false > crit_true ? crit_false : crit_true;
  usize period = crit_false > crit_true ? period_false : period_true;
  const usize n = needle.len;

  TwoWaySearcher s{};
  s.crit_pos = crit_pos;
  s.position = 0;
  s.end = haystack_len;
  if (equal_bytes(needle.ptr, needle.ptr + period, crit_pos)) {
    // Short period: the needle is periodic with `period` and memory keeps the overlap of
    // two attempts one period apart.
    usize back_false = reverse_maximal_suffix(needle, period, false);
    usize back_true = reverse_maximal_suffix(needle, period, true);
    s.crit_pos_back = n - (back_false > back_true ? back_false : back_true);
    s.period = period;
    s.byteset = byteset_create(needle.to(period));
    s.memory = 0;
    s.memory_back = n;
  } else {
    // Long period: shifting by this lower bound of the period never skips a match.
    s.crit_pos_back = crit_pos;
    s.period = (crit_pos > n - crit_pos ? crit_pos : n - crit_pos) + 1;
    s.byteset = byteset_create(needle);
    s.memory = LONG_PERIOD;
    s.memory_back = LONG_PERIOD;
  }
  return s;
}

// ---- Prefilter ----

namespace {

// Rarity of each byte in typical text and code, from rare (low) to common (high). Bytes not
// listed (controls, non-ASCII) count as the rarest.
struct RankTable {
  u8 rank[256];
};
constexpr RankTable make_rank_table() {
  RankTable t{};
  constexpr const char ORDER[] =
      "`~^|\\{}[]<>@#$%&*+=_;!?\"'/()QZXJKVYGBPFWMUCLDRHSNIOAT0123456789-:,.qzxjkvbpygfwmucldrhsnioate\t\n ";
  for (usize i = 0; i + 1 < sizeof ORDER; ++i) t.rank[u8(ORDER[i])] = u8(i + 1);
  return t;
}
constexpr RankTable RANKS = make_rank_table();

typedef u8 V16 __attribute__((vector_size(16)));
typedef u64 U64x2 __attribute__((vector_size(16)));
constexpr usize LANES = 16;

HESK_ALWAYS_INLINE V16 load16(const u8* p) {
  V16 v;
  __builtin_memcpy(&v, p, LANES);
  return v;
}

// Bit k set when lane k of `m` (all ones or all zeros per lane) is set.
HESK_ALWAYS_INLINE u32 lane_mask(V16 m) {
#if defined(__SSE2__)
  typedef char C16 __attribute__((vector_size(16)));
  return u32(__builtin_ia32_pmovmskb128(reinterpret_cast<C16>(m)));
#else
  // Gather the top bit of every lane: multiply the 8 lanes of each half, shifted down to bit
  // 0 of their byte, into the top byte.
  U64x2 w = reinterpret_cast<U64x2>(m >> 7);
  constexpr u64 GATHER = 0x0102040810204080ull;
  return u32((w[0] * GATHER) >> 56) | (u32((w[1] * GATHER) >> 56) << 8);
#endif
}

// The adaptive state of one search call: the prefilter is dropped when it stops skipping.
struct PrefilterState {
  static constexpr u32 WARMUP_CALLS = 64;
  static constexpr usize MIN_AVERAGE_SKIP = 16;
  const Probes* probes;
  u32 calls = 0;
  usize skipped = 0;

  HESK_ALWAYS_INLINE bool enabled() const { return probes != nullptr; }
  HESK_ALWAYS_INLINE void account(usize skip) {
    skipped += skip;
    if (++calls >= WARMUP_CALLS) {
      if (skipped < usize(calls) * MIN_AVERAGE_SKIP) probes = nullptr;
      calls = 0;
      skipped = 0;
    }
  }
};

#if defined(__x86_64__)
typedef u8 V32 __attribute__((vector_size(32)));
typedef char C32 __attribute__((vector_size(32)));
constexpr usize LANES32 = 32;

__attribute__((target("avx2"), always_inline)) inline u32 probe_mask32(const u8* p1, const u8* p2, V32 b1, V32 b2) {
  V32 x, y;
  __builtin_memcpy(&x, p1, LANES32);
  __builtin_memcpy(&y, p2, LANES32);
  return u32(__builtin_ia32_pmovmskb256(reinterpret_cast<C32>((x == b1) & (y == b2))));
}

// The same scan 64 positions per step, for processors with 32-byte vectors.
__attribute__((target("avx2"))) usize candidate_fw_avx2(const u8* h, usize from, usize last, const Probes& pr) {
  const u8* p1 = h + pr.index1;
  const u8* p2 = h + pr.index2;
  const V32 b1 = V32{} + pr.byte1;
  const V32 b2 = V32{} + pr.byte2;
  usize p = from;
  for (; p + 2 * LANES32 <= last + 1; p += 2 * LANES32) {
    u32 k0 = probe_mask32(p1 + p, p2 + p, b1, b2);
    u32 k1 = probe_mask32(p1 + p + LANES32, p2 + p + LANES32, b1, b2);
    if (HESK_UNLIKELY(k0 | k1)) return p + usize(__builtin_ctzll(u64(k0) | (u64(k1) << LANES32)));
  }
  for (; p + LANES32 <= last + 1; p += LANES32) {
    u32 k = probe_mask32(p1 + p, p2 + p, b1, b2);
    if (k) return p + usize(__builtin_ctz(k));
  }
  for (; p <= last; ++p)
    if (p1[p] == pr.byte1 && p2[p] == pr.byte2) return p;
  return last + 1;
}
#endif

// The first position p in [from, last] with h[p + index1] == byte1 and h[p + index2] ==
// byte2, or `last` + 1 when there is none. Positions up to `last` must leave room for the
// whole needle.
usize candidate_fw(const u8* h, usize from, usize last, const Probes& pr) {
#if defined(__x86_64__)
  if (last - from >= 64 && __builtin_cpu_supports("avx2")) return candidate_fw_avx2(h, from, last, pr);
#endif
  const u8* p1 = h + pr.index1;
  const u8* p2 = h + pr.index2;
  usize p = from;
  if (last - from + 1 >= LANES) {
    const V16 b1 = V16{} + pr.byte1;
    const V16 b2 = V16{} + pr.byte2;
    for (; p + 2 * LANES <= last + 1; p += 2 * LANES) {
      u32 m0 = lane_mask((load16(p1 + p) == b1) & (load16(p2 + p) == b2));
      u32 m1 = lane_mask((load16(p1 + p + LANES) == b1) & (load16(p2 + p + LANES) == b2));
      u32 m = m0 | (m1 << LANES);
      if (m) return p + usize(__builtin_ctz(m));
    }
    for (; p + LANES <= last + 1; p += LANES) {
      u32 m = lane_mask((load16(p1 + p) == b1) & (load16(p2 + p) == b2));
      if (m) return p + usize(__builtin_ctz(m));
    }
  }
  for (; p <= last; ++p)
    if (p1[p] == pr.byte1 && p2[p] == pr.byte2) return p;
  return last + 1;
}

// The last position p in [first, upto] with both probe bytes, or none (false).
bool candidate_bw(const u8* h, usize first, usize upto, const Probes& pr, usize* out) {
  const u8* p1 = h + pr.index1;
  const u8* p2 = h + pr.index2;
  usize end = upto + 1;  // candidates [first, end) remain
  if (end - first >= LANES) {
    const V16 b1 = V16{} + pr.byte1;
    const V16 b2 = V16{} + pr.byte2;
    for (; end - first >= LANES; end -= LANES) {
      usize p = end - LANES;
      u32 m = lane_mask((load16(p1 + p) == b1) & (load16(p2 + p) == b2));
      if (m) {
        *out = p + usize(31 - __builtin_clz(m));
        return true;
      }
    }
  }
  while (end > first) {
    --end;
    if (p1[end] == pr.byte1 && p2[end] == pr.byte2) {
      *out = end;
      return true;
    }
  }
  return false;
}

}  // namespace

Probes Probes::select(Bytes needle) {
  // The rarest byte, then the rarest byte at another index (preferring another value).
  usize i1 = 0;
  for (usize i = 1; i < needle.len; ++i)
    if (RANKS.rank[needle[i]] < RANKS.rank[needle[i1]]) i1 = i;
  usize i2 = i1;
  for (usize i = 0; i < needle.len; ++i) {
    if (i == i1) continue;
    if (i2 == i1) {
      i2 = i;
      continue;
    }
    bool same_now = needle[i2] == needle[i1], same_new = needle[i] == needle[i1];
    if ((same_now && !same_new) ||
        (same_now == same_new && RANKS.rank[needle[i]] < RANKS.rank[needle[i2]]))
      i2 = i;
  }
  return Probes{i1, i2, needle.len ? needle[i1] : u8(0), needle.len ? needle[i2] : u8(0)};
}

// ---- Two-Way search ----

namespace {

HESK_ALWAYS_INLINE u64 load64(const u8* p) {
  u64 w;
  __builtin_memcpy(&w, p, sizeof w);
  return w;
}

// The first i in [from, to) with a[i] != b[i], or `to`. Eight bytes at a time: the lowest
// differing byte of a little-endian word is the first one.
HESK_ALWAYS_INLINE usize first_mismatch(const u8* a, const u8* b, usize from, usize to) {
  usize i = from;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i + 8 <= to; i += 8)
    if (u64 x = load64(a + i) ^ load64(b + i)) return i + usize(__builtin_ctzll(x)) / 8;
#endif
  for (; i < to; ++i)
    if (a[i] != b[i]) return i;
  return to;
}

// The last i in [0, to) with a[i] != b[i], or `to` when there is none.
HESK_ALWAYS_INLINE usize last_mismatch(const u8* a, const u8* b, usize to) {
  usize i = to;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; i >= 8; i -= 8)
    if (u64 x = load64(a + i - 8) ^ load64(b + i - 8)) return i - 1 - usize(__builtin_clzll(x)) / 8;
#endif
  while (i > 0) {
    --i;
    if (a[i] != b[i]) return i;
  }
  return to;
}

// The prefilter only ever moves the position over places where no match can start, and is
// consulted only when the memory is empty, so the linear bound of Two-Way is kept.
template <bool LONG_PERIOD, bool REPORT_REJECTS>
SearchStep two_way_next(TwoWaySearcher& s, Bytes haystack, Bytes needle, const Probes* probes = nullptr) {
  const usize old_pos = s.position;
  const usize n = needle.len;
  const usize needle_last = n - 1;
  const u8* h = haystack.ptr;
  const u8* nd = needle.ptr;
  PrefilterState pf{probes};
  for (;;) {
    if (s.position + needle_last >= haystack.len) {
      s.position = haystack.len;
      return SearchStep::reject(old_pos, s.position);
    }
    if (REPORT_REJECTS && old_pos != s.position) return SearchStep::reject(old_pos, s.position);
    if (!REPORT_REJECTS && pf.enabled() && (LONG_PERIOD || s.memory == 0)) {
      const usize last = haystack.len - n;
      usize c = candidate_fw(h, s.position, last, *pf.probes);
      pf.account(c - s.position);
      s.position = c;
      if (c > last) {
        s.position = haystack.len;
        return SearchStep::reject(old_pos, s.position);
      }
    }
    const u8 tail = h[s.position + needle_last];
    if (!s.byteset_contains(tail)) {
      s.position += n;
      if (!LONG_PERIOD) s.memory = 0;
      continue;
    }
    // Right part, left to right: the first mismatch decides the shift.
    const u8* window = h + s.position;
    usize start = LONG_PERIOD ? s.crit_pos : (s.crit_pos > s.memory ? s.crit_pos : s.memory);
    usize i = first_mismatch(nd, window, start, n);
    if (i < n) {
      s.position += i - s.crit_pos + 1;
      if (!LONG_PERIOD) s.memory = 0;
      continue;
    }
    // Left part (conventionally right to left): any mismatch shifts by the period, wherever
    // it is, so one comparison of the whole part serves.
    usize floor = LONG_PERIOD ? 0 : s.memory;
    if (floor < s.crit_pos && __builtin_memcmp(nd + floor, window + floor, s.crit_pos - floor) != 0) {
      s.position += s.period;
      if (!LONG_PERIOD) s.memory = n - s.period;
      continue;
    }
    const usize match_pos = s.position;
    s.position += n;  // matches never overlap
    if (!LONG_PERIOD) s.memory = 0;
    return SearchStep::match(match_pos, match_pos + n);
  }
}

template <bool LONG_PERIOD, bool REPORT_REJECTS>
SearchStep two_way_next_back(TwoWaySearcher& s, Bytes haystack, Bytes needle, const Probes* probes = nullptr) {
  const usize old_end = s.end;
  const usize n = needle.len;
  const u8* h = haystack.ptr;
  const u8* nd = needle.ptr;
  PrefilterState pf{probes};
  for (;;) {
    if (s.end < n) {
      s.end = 0;
      return SearchStep::reject(0, old_end);
    }
    if (REPORT_REJECTS && old_end != s.end) return SearchStep::reject(s.end, old_end);
    if (!REPORT_REJECTS && pf.enabled() && (LONG_PERIOD || s.memory_back == n)) {
      usize c;
      bool found = candidate_bw(h, 0, s.end - n, *pf.probes, &c);
      usize new_end = found ? c + n : 0;
      pf.account(s.end - new_end);
      s.end = new_end;
      if (!found) return SearchStep::reject(0, old_end);
    }
    const usize base = s.end - n;
    if (!s.byteset_contains(h[base])) {
      s.end -= n;
      if (!LONG_PERIOD) s.memory_back = n;
      continue;
    }
    // Left part, right to left: the last mismatch decides the shift.
    const u8* window = h + base;
    usize crit = LONG_PERIOD ? s.crit_pos_back : (s.crit_pos_back < s.memory_back ? s.crit_pos_back : s.memory_back);
    usize i = last_mismatch(nd, window, crit);
    if (i != crit) {
      s.end -= s.crit_pos_back - i;
      if (!LONG_PERIOD) s.memory_back = n;
      continue;
    }
    // Right part: any mismatch shifts by the period.
    usize needle_end = LONG_PERIOD ? n : s.memory_back;
    if (s.crit_pos_back < needle_end &&
        __builtin_memcmp(nd + s.crit_pos_back, window + s.crit_pos_back, needle_end - s.crit_pos_back) != 0) {
      s.end -= s.period;
      if (!LONG_PERIOD) s.memory_back = s.period;
      continue;
    }
    s.end = base;
    if (!LONG_PERIOD) s.memory_back = n;
    return SearchStep::match(base, base + n);
  }
}

}  // namespace

SearchStep TwoWaySearcher::next(Bytes haystack, Bytes needle, bool report_rejects) {
  if (is_long_period())
    return report_rejects ? two_way_next<true, true>(*this, haystack, needle)
                          : two_way_next<true, false>(*this, haystack, needle);
  return report_rejects ? two_way_next<false, true>(*this, haystack, needle)
                        : two_way_next<false, false>(*this, haystack, needle);
}

SearchStep TwoWaySearcher::next_back(Bytes haystack, Bytes needle, bool report_rejects) {
  if (is_long_period())
    return report_rejects ? two_way_next_back<true, true>(*this, haystack, needle)
                          : two_way_next_back<true, false>(*this, haystack, needle);
  return report_rejects ? two_way_next_back<false, true>(*this, haystack, needle)
                        : two_way_next_back<false, false>(*this, haystack, needle);
}

// ---- StrSearcher ----

StrSearcher::StrSearcher(Str haystack, Str needle) : haystack_(haystack), needle_(needle) {
  if (needle.len == 0) {
    kind_ = Impl::Empty;
    empty_ = EmptyNeedle{0, haystack.len, true, true, false};
    probes_ = Probes{};
  } else {
    kind_ = Impl::TwoWay;
    two_way_ = TwoWaySearcher::new_(needle.as_bytes(), haystack.len);
    probes_ = Probes::select(needle.as_bytes());
  }
}

SearchStep StrSearcher::next() {
  if (kind_ == Impl::Empty) {
    EmptyNeedle& e = empty_;
    if (e.is_finished) return SearchStep::done();
    bool is_match = e.is_match_fw;
    e.is_match_fw = !e.is_match_fw;
    usize pos = e.position;
    if (is_match) return SearchStep::match(pos, pos);
    if (pos >= haystack_.len) {
      e.is_finished = true;
      return SearchStep::done();
    }
    e.position += utf8_width(u8(haystack_.ptr[pos]));
    return SearchStep::reject(pos, e.position);
  }
  TwoWaySearcher& s = two_way_;
  if (s.position == haystack_.len) return SearchStep::done();
  SearchStep step = s.next(haystack_.as_bytes(), needle_.as_bytes(), true);
  if (step.kind == SearchStep::Kind::Reject) {
    // Rejects may end inside a character; widen them to the next boundary.
    while (!haystack_.is_char_boundary(step.end)) ++step.end;
    if (step.end > s.position) s.position = step.end;
  }
  return step;
}

SearchStep StrSearcher::next_back() {
  if (kind_ == Impl::Empty) {
    EmptyNeedle& e = empty_;
    if (e.is_finished) return SearchStep::done();
    bool is_match = e.is_match_bw;
    e.is_match_bw = !e.is_match_bw;
    usize end = e.end;
    if (is_match) return SearchStep::match(end, end);
    if (end == 0) {
      e.is_finished = true;
      return SearchStep::done();
    }
    e.end = prev_boundary(bytes_of(haystack_), 0, end);
    return SearchStep::reject(e.end, end);
  }
  TwoWaySearcher& s = two_way_;
  if (s.end == 0) return SearchStep::done();
  SearchStep step = s.next_back(haystack_.as_bytes(), needle_.as_bytes(), true);
  if (step.kind == SearchStep::Kind::Reject) {
    while (!haystack_.is_char_boundary(step.start)) --step.start;
    if (step.start < s.end) s.end = step.start;
  }
  return step;
}

Option<Range> StrSearcher::next_match() {
  if (kind_ == Impl::Empty) {
    for (;;) {
      SearchStep s = next();
      if (s.kind == SearchStep::Kind::Match) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }
  SearchStep step = two_way_.is_long_period()
                        ? two_way_next<true, false>(two_way_, haystack_.as_bytes(), needle_.as_bytes(), &probes_)
                        : two_way_next<false, false>(two_way_, haystack_.as_bytes(), needle_.as_bytes(), &probes_);
  if (step.kind == SearchStep::Kind::Match) return Range{step.start, step.end};
  return None;
}

Option<Range> StrSearcher::next_match_back() {
  if (kind_ == Impl::Empty) {
    for (;;) {
      SearchStep s = next_back();
      if (s.kind == SearchStep::Kind::Match) return Range{s.start, s.end};
      if (s.is_done()) return None;
    }
  }
  SearchStep step =
      two_way_.is_long_period()
          ? two_way_next_back<true, false>(two_way_, haystack_.as_bytes(), needle_.as_bytes(), &probes_)
          : two_way_next_back<false, false>(two_way_, haystack_.as_bytes(), needle_.as_bytes(), &probes_);
  if (step.kind == SearchStep::Kind::Match) return Range{step.start, step.end};
  return None;
}

namespace {

// Haystacks up to this length are searched without building a Two-Way searcher, whose set-up
// (two maximal suffixes and the probes) costs more than scanning a line.
constexpr usize SHORT_HAYSTACK = 256;

// The first match in a short haystack (2 <= needle length < haystack length <= SHORT_HAYSTACK):
// positions whose first and last bytes both match, 16 at a time, each checked in full. The
// bytes compared in checks are counted; past a small multiple of the haystack the search
// hands over to Two-Way, so that a needle that nearly matches everywhere stays linear.
Option<usize> find_short(Bytes haystack, Bytes needle) {
  const u8* h = haystack.ptr;
  const u8* nd = needle.ptr;
  const usize m = needle.len;
  const usize last = haystack.len - m;  // the last position a match can start at
  usize budget = 4 * haystack.len;
  auto check = [&](usize p) {
    usize i = first_mismatch(nd, h + p, 1, m - 1);
    budget -= budget < i ? budget : i;
    return i == m - 1;
  };
  usize p = 0;
  const V16 first = V16{} + nd[0];
  const V16 tail = V16{} + nd[m - 1];
  for (; p + LANES <= last + 1; p += LANES) {
    u32 mask = lane_mask((load16(h + p) == first) & (load16(h + p + m - 1) == tail));
    for (; mask != 0; mask &= mask - 1) {
      usize c = p + usize(__builtin_ctz(mask));
      if (check(c)) return c;
    }
    if (budget == 0) {
      p += LANES;
      break;
    }
  }
  if (budget != 0) {
    for (; p <= last; ++p)
      if (h[p] == nd[0] && h[p + m - 1] == nd[m - 1] && check(p)) return p;
    return None;
  }
  // Two-Way over the rest; matches there start at p or later.
  Str rest(reinterpret_cast<const char*>(h + p), haystack.len - p);
  Option<Range> r = StrSearcher(rest, Str(reinterpret_cast<const char*>(nd), m)).next_match();
  if (!r) return None;
  return p + r->start;
}

}  // namespace

Option<usize> find_str(Str haystack, Str needle) {
  if (needle.len == 0) return usize(0);
  if (needle.len >= haystack.len) {
    if (needle == haystack) return usize(0);
    return None;
  }
  if (needle.len == 1) return slice::memchr::memchr(u8(needle.ptr[0]), haystack.as_bytes());
  if (haystack.len <= SHORT_HAYSTACK) return find_short(haystack.as_bytes(), needle.as_bytes());
  Option<Range> r = StrSearcher(haystack, needle).next_match();
  if (!r) return None;
  return r->start;
}

bool is_contained_in(Str needle, Str haystack) {
  if (needle.len == 0) return true;
  if (needle.len < haystack.len) {
    if (needle.len == 1) return slice::memchr::memchr(u8(needle.ptr[0]), haystack.as_bytes()).is_some();
    if (haystack.len <= SHORT_HAYSTACK) return find_short(haystack.as_bytes(), needle.as_bytes()).is_some();
    return StrSearcher(haystack, needle).next_match().is_some();
  }
  return needle == haystack;
}

}  // namespace keel::str::pattern
