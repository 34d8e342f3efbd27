// The personality routine and the LSDA reader: encoded values and call-site search on tables
// built in memory, and whole unwinds through hand-made frames whose tables name the routine.
#include <string.h>
#include <unwind.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "hesk/panic.h"
#include "hesk/sys/personality/dwarf/eh.h"
#include "keel/panicking.h"
#include "panic_unwind/imp.h"

using namespace hesk::sys::personality::dwarf;
using namespace hesk::sys::personality::dwarf::eh;

extern "C" _Unwind_Reason_Code vorn_eh_personality(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                                    _Unwind_Context*);

namespace {

// ---- Encoded values ----

struct OffsetCase {
  std::vector<keel::u8> bytes;
  keel::u8 encoding;
  bool ok;
  keel::usize value;
  keel::usize consumed;
};

TEST(ReadEncodedOffset, FormatsAndErrors) {
  const OffsetCase cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, DW_EH_PE_absptr, true, 0x0807060504030201, 8},
      {{0xE5, 0x8E, 0x26}, DW_EH_PE_uleb128, true, 624485, 3},
      {{0x7F}, DW_EH_PE_uleb128, true, 127, 1},
      {{0xFE, 0xFF}, DW_EH_PE_udata2, true, 0xFFFE, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF}, DW_EH_PE_udata4, true, 0xFFFFFFFF, 4},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, DW_EH_PE_udata8, true, 0x8000000000000000, 8},
      {{0x7F}, DW_EH_PE_sleb128, true, keel::usize(-1), 1},
      {{0xC0, 0xBB, 0x78}, DW_EH_PE_sleb128, true, keel::usize(-123456), 3},
      {{0x3F}, DW_EH_PE_sleb128, true, 63, 1},
      {{0xFE, 0xFF}, DW_EH_PE_sdata2, true, keel::usize(-2), 2},
      {{0x00, 0x80}, DW_EH_PE_sdata2, true, keel::usize(-32768), 2},
      {{0xFF, 0xFF, 0xFF, 0x7F}, DW_EH_PE_sdata4, true, 0x7FFFFFFF, 4},
      {{0x00, 0x00, 0x00, 0x80}, DW_EH_PE_sdata4, true, keel::usize(keel::i64(INT32_MIN)), 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, DW_EH_PE_sdata8, true, keel::usize(-1), 8},
      // Formats without a meaning, and any base bits, are errors.
      {{0}, 0x05, false, 0, 0},
      {{0}, 0x08, false, 0, 0},
      {{0}, 0x0D, false, 0, 0},
      {{0}, 0x0F, false, 0, 0},
      {{0, 0, 0, 0}, DW_EH_PE_pcrel | DW_EH_PE_sdata4, false, 0, 0},
      {{0}, DW_EH_PE_funcrel | DW_EH_PE_uleb128, false, 0, 0},
      {{0}, DW_EH_PE_omit, false, 0, 0},
  };
  for (const OffsetCase& c : cases) {
    DwarfReader r{c.bytes.data()};
    ParseResult<keel::usize> v = read_encoded_offset(r, c.encoding);
    ASSERT_EQ(v.is_ok(), c.ok) << "encoding " << int(c.encoding);
    if (c.ok) {
      EXPECT_EQ(v.value(), c.value) << "encoding " << int(c.encoding);
      EXPECT_EQ(keel::usize(r.ptr - c.bytes.data()), c.consumed) << "encoding " << int(c.encoding);
    }
  }
}

TEST(ReadEncodedPointer, Bases) {
  alignas(8) keel::u8 buf[24] = {};
  keel::usize target = 0x123456789ABCDEF0;
  memcpy(buf + 16, &target, 8);
  EHContext ctx{0, 0x1000, 0, 0x5000};

  // pc-relative: relative to the encoded value's own address.
  {
    keel::i32 rel = 8;
    memcpy(buf, &rel, 4);
    DwarfReader r{buf};
    auto v = read_encoded_pointer(r, ctx, DW_EH_PE_pcrel | DW_EH_PE_sdata4);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(v.value(), reinterpret_cast<keel::usize>(buf) + 8);
  }
  // Indirect: the computed address holds the pointer.
  {
    keel::i32 rel = 16;
    memcpy(buf, &rel, 4);
    DwarfReader r{buf};
    auto v = read_encoded_pointer(r, ctx, DW_EH_PE_indirect | DW_EH_PE_pcrel | DW_EH_PE_sdata4);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(v.value(), target);
  }
  // Function- and data-relative.
  {
    keel::u8 b[] = {0x10};
    DwarfReader r{b};
    auto v = read_encoded_pointer(r, ctx, DW_EH_PE_funcrel | DW_EH_PE_uleb128);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(v.value(), 0x1010u);
    DwarfReader r2{b};
    auto d = read_encoded_pointer(r2, ctx, DW_EH_PE_datarel | DW_EH_PE_uleb128);
    ASSERT_TRUE(d.is_ok());
    EXPECT_EQ(d.value(), 0x5010u);
  }
  // A text base of 0 counts as no base: only an absolute 8-byte value is allowed.
  {
    keel::u8 b[8] = {0x44, 0x33, 0x22, 0x11};
    DwarfReader r{b};
    auto v = read_encoded_pointer(r, ctx, DW_EH_PE_textrel);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(v.value(), 0x11223344u);
    DwarfReader r2{b};
    EXPECT_TRUE(read_encoded_pointer(r2, ctx, DW_EH_PE_textrel | DW_EH_PE_udata4).is_err());
    DwarfReader r3{b};
    EXPECT_TRUE(read_encoded_pointer(r3, ctx, DW_EH_PE_absptr | DW_EH_PE_udata4).is_err());
  }
  // Aligned: skip to the next multiple of 8, then an absolute pointer.
  {
    DwarfReader r{buf + 9};
    auto v = read_encoded_pointer(r, ctx, DW_EH_PE_aligned);
    ASSERT_TRUE(v.is_ok());
    EXPECT_EQ(v.value(), target);
    EXPECT_EQ(r.ptr, buf + 24);
  }
  // Function-relative without a function start, bases 6 and 7, and "omitted" are errors.
  {
    keel::u8 b[] = {0x10, 0, 0, 0, 0, 0, 0, 0};
    EHContext no_func{0, 0, 0, 0};
    const keel::u8 bad[] = {DW_EH_PE_funcrel | DW_EH_PE_uleb128, 0x60, 0x70, DW_EH_PE_omit};
    for (keel::u8 enc : bad) {
      DwarfReader r{b};
      EXPECT_TRUE(read_encoded_pointer(r, enc == bad[0] ? no_func : ctx, enc).is_err()) << int(enc);
    }
  }
}

// ---- Call-site search on tables in memory ----

// An LSDA: omitted landing-pad base and type table, ULEB128 call sites, then the actions.
struct CallSite {
  keel::u8 start, len, lpad, action;
};
std::vector<keel::u8> make_lsda(const std::vector<CallSite>& sites, const std::vector<keel::u8>& actions,
                                keel::u8 cs_encoding = DW_EH_PE_uleb128) {
  std::vector<keel::u8> out = {DW_EH_PE_omit, DW_EH_PE_omit, cs_encoding, keel::u8(sites.size() * 4)};
  for (const CallSite& s : sites) out.insert(out.end(), {s.start, s.len, s.lpad, s.action});
  out.insert(out.end(), actions.begin(), actions.end());
  return out;
}

struct SearchCase {
  const char* name;
  keel::usize ip_offset;  // from the function start
  EHActionKind kind;
  keel::usize lpad_offset;
};

TEST(FindEhAction, CallSiteTable) {
  constexpr keel::usize FUNC = 0x40000;
  // Records: [0x10,0x18) cleanup pad 0x60; [0x18,0x20) catch pad 0x70 (filter 1);
  // [0x20,0x28) filter pad 0x78 (filter -1); [0x28,0x30) no pad; [0x30,0x38) pad 0x50 with
  // a zero filter; [0x40,0x48) catch pad 0x58 with a two-byte filter.
  std::vector<keel::u8> lsda = make_lsda(
      {{0x10, 8, 0x60, 0}, {0x18, 8, 0x70, 1}, {0x20, 8, 0x78, 3}, {0x28, 8, 0, 0}, {0x30, 8, 0x50, 5},
       {0x40, 8, 0x58, 7}},
      {/*1*/ 0x01, 0x00, /*3*/ 0x7F, 0x00, /*5*/ 0x00, 0x00, /*7*/ 0x80, 0x01, 0x00});
  const SearchCase cases[] = {
      {"before the first record", 0x0F, EHActionKind::Terminate, 0},
      {"first byte of a record", 0x10, EHActionKind::Cleanup, 0x60},
      {"last byte of a record", 0x17, EHActionKind::Cleanup, 0x60},
      {"range end belongs to the next record", 0x18, EHActionKind::Catch, 0x70},
      {"negative filter", 0x20, EHActionKind::Filter, 0x78},
      {"no landing pad", 0x2C, EHActionKind::NoAction, 0},
      {"zero filter is a cleanup", 0x37, EHActionKind::Cleanup, 0x50},
      {"gap between records", 0x38, EHActionKind::Terminate, 0},
      {"multi-byte filter", 0x41, EHActionKind::Catch, 0x58},
      {"past the table", 0x48, EHActionKind::Terminate, 0},
  };
  for (const SearchCase& c : cases) {
    EHContext ctx{FUNC + c.ip_offset, FUNC, 0, 0};
    ParseResult<EHAction> a = find_eh_action(lsda.data(), ctx);
    ASSERT_TRUE(a.is_ok()) << c.name;
    EXPECT_EQ(int(a.value().kind), int(c.kind)) << c.name;
    if (c.lpad_offset) EXPECT_EQ(a.value().lpad, FUNC + c.lpad_offset) << c.name;
  }
  EXPECT_EQ(int(find_eh_action(nullptr, EHContext{FUNC, FUNC, 0, 0}).value().kind), int(EHActionKind::NoAction));
}

TEST(FindEhAction, HeaderFields) {
  constexpr keel::usize FUNC = 0x40000;
  EHContext ctx{FUNC + 4, FUNC, 0, 0};
  // An explicit landing-pad base (function-relative ULEB128) and a type table offset to skip.
  const keel::u8 with_base[] = {DW_EH_PE_funcrel | DW_EH_PE_uleb128, 0x20, DW_EH_PE_udata4, 0x05,
                                DW_EH_PE_uleb128, 4, 0, 8, 0x10, 0};
  ParseResult<EHAction> a = find_eh_action(with_base, ctx);
  ASSERT_TRUE(a.is_ok());
  EXPECT_EQ(int(a.value().kind), int(EHActionKind::Cleanup));
  EXPECT_EQ(a.value().lpad, FUNC + 0x20 + 0x10);
  // Four-byte call-site fields.
  const keel::u8 udata4[] = {DW_EH_PE_omit, DW_EH_PE_omit, DW_EH_PE_udata4, 16, 0, 0, 0, 0, 8, 0, 0, 0,
                             0x30, 0, 0, 0, 0};
  a = find_eh_action(udata4, ctx);
  ASSERT_TRUE(a.is_ok());
  EXPECT_EQ(a.value().lpad, FUNC + 0x30);
  // Malformed: call sites with base bits, an unusable landing-pad base.
  std::vector<keel::u8> pcrel = make_lsda({{0, 8, 0x10, 0}}, {}, DW_EH_PE_pcrel | DW_EH_PE_sdata4);
  EXPECT_TRUE(find_eh_action(pcrel.data(), ctx).is_err());
  const keel::u8 bad_base[] = {0x60, 0, DW_EH_PE_omit, DW_EH_PE_uleb128, 0};
  EXPECT_TRUE(find_eh_action(bad_base, ctx).is_err());
}

TEST(Personality, RejectsOtherVersions) {
  // The version is checked before the context is touched.
  EXPECT_EQ(vorn_eh_personality(2, _UA_SEARCH_PHASE, 0, nullptr, nullptr), _URC_FATAL_PHASE1_ERROR);
}

}  // namespace

// ---- Whole unwinds through hand-made frames ----
//
// Each test frame `f(fn, arg)` calls fn(arg) and returns 0. Its table sends the call to one of
// two landing pads: a cleanup pad that reports to hesk_test_on_cleanup and resumes the unwind,
// and a catching pad that reports to hesk_test_on_catch and makes the frame return 1.

extern "C" {
int hesk_test_cleanups = 0;
int hesk_test_catches = 0;
void* hesk_test_caught = nullptr;
void* hesk_test_on_cleanup(void* exc) {
  ++hesk_test_cleanups;
  return exc;
}
void hesk_test_on_catch(void* exc) {
  ++hesk_test_catches;
  hesk_test_caught = exc;
}
long pt_cleanup(void (*)(void*), void*);
long pt_cleanup_filter0(void (*)(void*), void*);
long pt_catch(void (*)(void*), void*);
long pt_filter(void (*)(void*), void*);
long pt_nolsda(void (*)(void*), void*);
long pt_lpad0(void (*)(void*), void*);
long pt_missing(void (*)(void*), void*);
long pt_range_end(void (*)(void*), void*);
long pt_malformed(void (*)(void*), void*);
}

#if defined(__x86_64__)
#define PT_FRAME_MACRO                                   \
  ".macro PT_FRAME name, lsda=1\n"                       \
  ".text\n"                                              \
  ".globl \\name\n"                                      \
  ".type \\name, @function\n"                            \
  ".p2align 4\n"                                         \
  "\\name:\n"                                            \
  ".L\\name\\()_start:\n"                                \
  ".cfi_startproc\n"                                     \
  ".cfi_personality 0x9b, DW.ref.vorn_eh_personality\n"  \
  ".if \\lsda\n"                                         \
  ".cfi_lsda 0x1b, .L\\name\\()_lsda\n"                  \
  ".endif\n"                                             \
  "pushq %rbx\n"                                         \
  ".cfi_def_cfa_offset 16\n"                             \
  ".cfi_offset %rbx, -16\n"                              \
  "movq %rdi, %rax\n"                                    \
  "movq %rsi, %rdi\n"                                    \
  ".L\\name\\()_begin:\n"                                \
  "call *%rax\n"                                         \
  ".L\\name\\()_end:\n"                                  \
  "xorl %eax, %eax\n"                                    \
  ".L\\name\\()_ret:\n"                                  \
  "popq %rbx\n"                                          \
  ".cfi_remember_state\n"                                \
  ".cfi_def_cfa_offset 8\n"                              \
  "ret\n"                                                \
  ".cfi_restore_state\n"                                 \
  ".L\\name\\()_resume:\n"                               \
  "movq %rax, %rdi\n"                                    \
  "call hesk_test_on_cleanup@PLT\n"                      \
  "movq %rax, %rdi\n"                                    \
  "call _Unwind_Resume@PLT\n"                            \
  ".L\\name\\()_catch:\n"                                \
  "movq %rax, %rdi\n"                                    \
  "call hesk_test_on_catch@PLT\n"                        \
  "movl $1, %eax\n"                                      \
  "jmp .L\\name\\()_ret\n"                               \
  ".L\\name\\()_pads_end:\n"                             \
  ".cfi_endproc\n"                                       \
  ".size \\name, . - \\name\n"                           \
  ".endm\n"
#elif defined(__aarch64__)
#define PT_FRAME_MACRO                                   \
  ".macro PT_FRAME name, lsda=1\n"                       \
  ".text\n"                                              \
  ".globl \\name\n"                                      \
  ".type \\name, %function\n"                            \
  ".p2align 2\n"                                         \
  "\\name:\n"                                            \
  ".L\\name\\()_start:\n"                                \
  ".cfi_startproc\n"                                     \
  ".cfi_personality 0x9b, DW.ref.vorn_eh_personality\n"  \
  ".if \\lsda\n"                                         \
  ".cfi_lsda 0x1b, .L\\name\\()_lsda\n"                  \
  ".endif\n"                                             \
  "stp x29, x30, [sp, #-16]!\n"                          \
  ".cfi_def_cfa_offset 16\n"                             \
  ".cfi_offset 29, -16\n"                                \
  ".cfi_offset 30, -8\n"                                 \
  "mov x29, sp\n"                                        \
  "mov x2, x0\n"                                         \
  "mov x0, x1\n"                                         \
  ".L\\name\\()_begin:\n"                                \
  "blr x2\n"                                             \
  ".L\\name\\()_end:\n"                                  \
  "mov x0, #0\n"                                         \
  ".L\\name\\()_ret:\n"                                  \
  "ldp x29, x30, [sp], #16\n"                            \
  ".cfi_remember_state\n"                                \
  ".cfi_restore 30\n"                                    \
  ".cfi_restore 29\n"                                    \
  ".cfi_def_cfa_offset 0\n"                              \
  "ret\n"                                                \
  ".cfi_restore_state\n"                                 \
  ".L\\name\\()_resume:\n"                               \
  "bl hesk_test_on_cleanup\n"                            \
  "bl _Unwind_Resume\n"                                  \
  ".L\\name\\()_catch:\n"                                \
  "bl hesk_test_on_catch\n"                              \
  "mov x0, #1\n"                                         \
  "b .L\\name\\()_ret\n"                                 \
  ".L\\name\\()_pads_end:\n"                             \
  ".cfi_endproc\n"                                       \
  ".size \\name, . - \\name\n"                           \
  ".endm\n"
#endif

// LSDA pieces: the header with omitted landing-pad base and type table, and one call-site
// record (start, length, landing pad relative to the function start; action index).
#define PT_LSDA_MACROS                                                   \
  ".macro PT_LSDA name, cs_encoding=0x01\n"                              \
  ".pushsection .gcc_except_table, \"a\", @progbits\n"                   \
  ".L\\name\\()_lsda:\n"                                                 \
  ".byte 0xff, 0xff, \\cs_encoding\n"                                    \
  ".uleb128 .L\\name\\()_cs_end - .L\\name\\()_cs_begin\n"               \
  ".L\\name\\()_cs_begin:\n"                                             \
  ".endm\n"                                                              \
  ".macro PT_SITE name, from, to, pad, action\n"                         \
  ".uleb128 .L\\name\\()_\\from - .L\\name\\()_start\n"                  \
  ".uleb128 .L\\name\\()_\\to - .L\\name\\()_\\from\n"                   \
  ".ifc \\pad,none\n"                                                    \
  ".uleb128 0\n"                                                         \
  ".else\n"                                                              \
  ".uleb128 .L\\name\\()_\\pad - .L\\name\\()_start\n"                   \
  ".endif\n"                                                             \
  ".uleb128 \\action\n"                                                  \
  ".endm\n"                                                              \
  /* The calls inside the landing pads unwind with no further action. */ \
  ".macro PT_ACTIONS name\n"                                             \
  "PT_SITE \\name, resume, pads_end, none, 0\n"                          \
  ".L\\name\\()_cs_end:\n"                                               \
  ".endm\n"

__asm__(PT_FRAME_MACRO PT_LSDA_MACROS
        // Cleanup through action index 0.
        "PT_FRAME pt_cleanup\n"
        "PT_LSDA pt_cleanup\n"
        "PT_SITE pt_cleanup, begin, end, resume, 0\n"
        "PT_ACTIONS pt_cleanup\n"
        ".popsection\n"
        // Cleanup through an action record whose filter is 0.
        "PT_FRAME pt_cleanup_filter0\n"
        "PT_LSDA pt_cleanup_filter0\n"
        "PT_SITE pt_cleanup_filter0, begin, end, resume, 1\n"
        "PT_ACTIONS pt_cleanup_filter0\n"
        ".byte 0, 0\n"
        ".popsection\n"
        // Catch: a positive type filter.
        "PT_FRAME pt_catch\n"
        "PT_LSDA pt_catch\n"
        "PT_SITE pt_catch, begin, end, catch, 1\n"
        "PT_ACTIONS pt_catch\n"
        ".byte 1, 0\n"
        ".popsection\n"
        // Exception filter of a throw() list: a negative type filter.
        "PT_FRAME pt_filter\n"
        "PT_LSDA pt_filter\n"
        "PT_SITE pt_filter, begin, end, catch, 1\n"
        "PT_ACTIONS pt_filter\n"
        ".byte 0x7f, 0\n"
        ".popsection\n"
        // No LSDA at all.
        "PT_FRAME pt_nolsda, 0\n"
        // A record for the call without a landing pad.
        "PT_FRAME pt_lpad0\n"
        "PT_LSDA pt_lpad0\n"
        "PT_SITE pt_lpad0, begin, end, none, 0\n"
        "PT_ACTIONS pt_lpad0\n"
        ".popsection\n"
        // The call is missing from the table (only the prologue is listed).
        "PT_FRAME pt_missing\n"
        "PT_LSDA pt_missing\n"
        "PT_SITE pt_missing, start, begin, resume, 0\n"
        "PT_ACTIONS pt_missing\n"
        ".popsection\n"
        // The call ends its range; the next range (which would catch) starts at the return
        // address.
        "PT_FRAME pt_range_end\n"
        "PT_LSDA pt_range_end\n"
        "PT_SITE pt_range_end, begin, end, resume, 0\n"
        "PT_SITE pt_range_end, end, ret, catch, 1\n"
        "PT_ACTIONS pt_range_end\n"
        ".byte 1, 0\n"
        ".popsection\n"
        // Call sites in a pc-relative encoding, which the reader rejects.
        "PT_FRAME pt_malformed\n"
        "PT_LSDA pt_malformed, 0x1b\n"
        ".long 0, 0, 0\n"
        ".uleb128 0\n"
        "PT_ACTIONS pt_malformed\n"
        ".popsection\n"
        ".purgem PT_FRAME\n"
        ".purgem PT_LSDA\n"
        ".purgem PT_SITE\n"
        ".purgem PT_ACTIONS\n"
        ".text\n");

namespace {

using TestFrame = long (*)(void (*)(void*), void*);

struct Chain {
  const TestFrame* frames;  // outermost first
  size_t n;
  std::vector<long>* returns;
  bool forced;
  int* raise_code;
};

_Unwind_Exception TEST_EXCEPTION;

_Unwind_Reason_Code keep_going(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                               _Unwind_Context*, void*) {
  return _URC_NO_REASON;
}

void run_chain(void* p) {
  Chain* c = static_cast<Chain*>(p);
  if (c->n == 0) {
    memset(&TEST_EXCEPTION, 0, sizeof TEST_EXCEPTION);
    memcpy(&TEST_EXCEPTION.exception_class, "TESTEXC", 8);
    *c->raise_code = c->forced ? _Unwind_ForcedUnwind(&TEST_EXCEPTION, &keep_going, nullptr)
                               : _Unwind_RaiseException(&TEST_EXCEPTION);
    return;
  }
  Chain rest{c->frames + 1, c->n - 1, c->returns, c->forced, c->raise_code};
  long r = c->frames[0](&run_chain, &rest);
  c->returns->push_back(r);
}

struct UnwindCase {
  const char* name;
  std::vector<TestFrame> chain;  // outermost first
  bool forced;
  int raise_code;   // what raising returned, or -1 when it did not return
  int cleanups;
  int catching;     // index in `chain` of the frame whose catching pad ran, or -1
};

TEST(Personality, UnwindsThroughFrames) {
  const UnwindCase cases[] = {
      {"cleanup then catch", {pt_catch, pt_cleanup}, false, -1, 1, 0},
      {"cleanup through a zero filter", {pt_catch, pt_cleanup_filter0}, false, -1, 1, 0},
      {"frame without LSDA is passed over", {pt_catch, pt_nolsda}, false, -1, 0, 0},
      {"call site without landing pad", {pt_catch, pt_lpad0}, false, -1, 0, 0},
      {"innermost catch wins", {pt_catch, pt_catch, pt_cleanup}, false, -1, 1, 1},
      {"filter stops the search", {pt_catch, pt_filter}, false, -1, 0, 1},
      {"call at the end of its range", {pt_catch, pt_range_end}, false, -1, 1, 0},
      {"missing call site stops the search", {pt_catch, pt_cleanup, pt_missing}, false, _URC_FATAL_PHASE1_ERROR, 0, -1},
      {"malformed table stops the search", {pt_catch, pt_malformed}, false, _URC_FATAL_PHASE1_ERROR, 0, -1},
      {"forced: filter passed over, catch entered", {pt_catch, pt_cleanup, pt_filter}, true, -1, 1, 0},
      {"forced: missing call site", {pt_catch, pt_missing}, true, _URC_FATAL_PHASE2_ERROR, 0, -1},
      {"forced: malformed table", {pt_catch, pt_malformed}, true, _URC_FATAL_PHASE2_ERROR, 0, -1},
  };
  for (const UnwindCase& c : cases) {
    hesk_test_cleanups = 0;
    hesk_test_catches = 0;
    std::vector<long> returns;  // innermost first, only the frames that returned
    int code = -1;
    Chain chain{c.chain.data(), c.chain.size(), &returns, c.forced, &code};
    run_chain(&chain);
    // Some unwinder builds for 64-bit Arm return the object's address instead of the reason.
    if (code != int(reinterpret_cast<uintptr_t>(&TEST_EXCEPTION))) EXPECT_EQ(code, c.raise_code) << c.name;
    else EXPECT_NE(c.raise_code, -1) << c.name;
    EXPECT_EQ(hesk_test_cleanups, c.cleanups) << c.name;
    EXPECT_EQ(hesk_test_catches, c.catching >= 0 ? 1 : 0) << c.name;
    if (c.catching >= 0) {
      // The catching frame and every frame outside it returned; it alone returned 1.
      ASSERT_EQ(returns.size(), size_t(c.catching + 1)) << c.name;
      EXPECT_EQ(returns.front(), 1) << c.name;
      for (size_t i = 1; i < returns.size(); ++i) EXPECT_EQ(returns[i], 0) << c.name;
    } else {
      EXPECT_EQ(returns, std::vector<long>(c.chain.size(), 0)) << c.name;
    }
  }
}

// A panic unwinds through the hand-made frames to a catch_unwind boundary: the cleanup runs
// on the way and the payload arrives intact.
TEST(Personality, PanicThroughCleanupFrame) {
  hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {});
  hesk_test_cleanups = 0;
  auto r = hesk::panic::catch_unwind([] {
    pt_cleanup([](void*) { keel::panicking::panic("through the frame"); }, nullptr);
  });
  (void)hesk::panic::take_hook();
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(hesk_test_cleanups, 1);
  keel::Str s = hesk::panic::payload_as_str(r.error());
  EXPECT_EQ(std::string(s.ptr, s.len), "through the frame");
}

// The exception object as a catching frame receives it: class, cleanup routine, canary and
// payload at their offsets; the boundary entry takes it apart.
TEST(ExceptionObject, LayoutAndCleanup) {
  hesk::panic::set_hook([](const hesk::panic::PanicHookInfo&) {});
  const keel::u8* canaries[2] = {};
  for (const keel::u8*& canary : canaries) {
    hesk_test_caught = nullptr;
    ASSERT_EQ(pt_catch([](void*) { keel::panicking::panic("in the object"); }, nullptr), 1);
    ASSERT_NE(hesk_test_caught, nullptr);
    const auto* e = static_cast<const panic_unwind::imp::Exception*>(hesk_test_caught);
    EXPECT_EQ(memcmp(&e->exception_class, "QEL\0VORN", 8), 0);
    EXPECT_NE(e->exception_cleanup, nullptr);
    EXPECT_TRUE(e->payload.as_ref().is<keel::Str>());
    canary = e->canary;
    // Caught but not yet taken apart: the panic is still in progress.
    EXPECT_EQ(hesk::panicking::panic_count::get_count(), 1u);
    alloc::BoxAny payload(hesk::panicking::try_::cleanup(hesk_test_caught));
    EXPECT_EQ(hesk::panicking::panic_count::get_count(), 0u);
    keel::Str s = hesk::panic::payload_as_str(payload);
    EXPECT_EQ(std::string(s.ptr, s.len), "in the object");
  }
  (void)hesk::panic::take_hook();
  // The canary identifies this copy of the library: the same for every panic.
  EXPECT_NE(canaries[0], nullptr);
  EXPECT_EQ(canaries[0], canaries[1]);
}

}  // namespace
