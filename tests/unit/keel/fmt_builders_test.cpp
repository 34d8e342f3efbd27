// The Debug builders: compact and pretty shapes, the indenting adapter, misuse and errors.
#include <gtest/gtest.h>

#include "unit/expect_panic.h"

#include <string>

#include "keel/fmt/format.h"
#include "unit/keel/fmt_test_util.h"

using fmt_test::format;
using keel::Str;
using keel::fmt::DebugValue;
using keel::fmt::Formatter;
using keel::fmt::Result;

namespace {

// With no field added, finish writes the bare name without braces, and the alternate flag changes
// nothing: both shapes give "Unit".
struct Unit {
  Result fmt_debug(Formatter& f) const { return f.debug_struct("Unit").finish(); }
};
struct Opaque {
  int a;
  Result fmt_debug(Formatter& f) const { return f.debug_struct("Opaque").field("a", a).finish_non_exhaustive(); }
};
struct Empty {
  Result fmt_debug(Formatter& f) const { return f.debug_struct("Empty").finish_non_exhaustive(); }
};
// The empty name leaves just the parentheses, so {1, "s"} renders as (1, "s"). The string goes
// through its own Debug form, which is where the quotes come from.
struct Pair {
  int x;
  Str s;
  Result fmt_debug(Formatter& f) const { return f.debug_tuple("").field(x).field(s).finish(); }
};
// The name is a member so that one type covers both one-field cases: an empty name needs a
// trailing comma, "(5,)", to read as a tuple, while "Some" gives "Some(5)".
struct Single {
  int x;
  Str name;
  Result fmt_debug(Formatter& f) const { return f.debug_tuple(name).field(x).finish(); }
};
struct TupleNE {
  int n;
  Result fmt_debug(Formatter& f) const {
    // The builder stays in a named variable because fields are added in a loop; finish must be
    // called on that same object, which knows whether a separator is due. With n = 0 the result is
    // "T(..)", with n = 2 it is "T(0, 1, ..)".
    keel::fmt::DebugTuple t = f.debug_tuple("T");
    for (int i = 0; i < n; ++i) t.field(i);
    return t.finish_non_exhaustive();
  }
};
struct List {
  int n;
  bool non_exhaustive = false;
  Result fmt_debug(Formatter& f) const {
    keel::fmt::DebugList l = f.debug_list();
    for (int i = 1; i <= n; ++i) l.entry(i);
    return non_exhaustive ? l.finish_non_exhaustive() : l.finish();
  }
};
struct Set {
  int n;
  Result fmt_debug(Formatter& f) const {
    keel::fmt::DebugSet s = f.debug_set();
    for (int i = 1; i <= n; ++i) s.entry(i);
    return s.finish();
  }
};
struct Map {
  int n;
  bool non_exhaustive = false;
  Result fmt_debug(Formatter& f) const {
    // Three keys exist, so n must not exceed 3. Entry i pairs keys[i] with i + 1, so n = 2 gives
    // "a": 1 and "b": 2.
    static const Str keys[] = {"a", "b", "c"};
    keel::fmt::DebugMap m = f.debug_map();
    for (int i = 0; i < n; ++i) m.entry(keys[i], i + 1);
    return non_exhaustive ? m.finish_non_exhaustive() : m.finish();
  }
};
struct KeyValue {
  Str key;
  int value;
};
struct FromRanges {
  Result fmt_debug(Formatter& f) const {
    static const KeyValue kv[2] = {{"k", 1}, {"l", 2}};
    static const int items[3] = {7, 8, 9};
    // Three builders share one Formatter in turn, so each must be finished before the next text is
    // written. The || chain stops at the first error, and the last finish supplies the result when
    // the earlier steps succeed.
    if (f.debug_map().entries(kv).finish().is_err() || f.write_str(" ").is_err() ||
        f.debug_set().entries(items).finish().is_err() || f.write_str(" ").is_err())
      return keel::fmt::ERR;
    return f.debug_list().entries(items).finish();
  }
};
// Both members are themselves built with builders, so pretty output has to stack two levels of
// indentation.
struct Nested {
  List list;
  Map map;
  Result fmt_debug(Formatter& f) const { return f.debug_struct("Nested").field("list", list).field("map", map).finish(); }
};
// Debug output with its own line breaks.
struct Lines {
  Str text;
  // The text goes out raw, newlines included. Any indentation in the result therefore comes from
  // the enclosing builder and not from this type.
  Result fmt_debug(Formatter& f) const { return f.write_str(text); }
};

// Compact output separates entries with ", ". The non-exhaustive marker counts as one more entry:
// it follows a comma after real entries and stands alone in an empty list, set apart by spaces
// only in the struct form.
TEST(FmtBuilders, CompactShapes) {
  EXPECT_EQ(format<"{:?}">(Unit{}), "Unit");
  EXPECT_EQ(format<"{:?} {:?}">(Opaque{1}, Empty{}), "Opaque { a: 1, .. } Empty { .. }");
  EXPECT_EQ(format<"{:?} {:?} {:?}">(Pair{1, "s"}, Single{5, ""}, Single{5, "Some"}), "(1, \"s\") (5,) Some(5)");
  EXPECT_EQ(format<"{:?} {:?}">(TupleNE{0}, TupleNE{2}), "T(..) T(0, 1, ..)");
  EXPECT_EQ(format<"{:?} {:?} {:?} {:?}">(List{0}, List{2}, List{0, true}, List{2, true}), "[] [1, 2] [..] [1, 2, ..]");
  EXPECT_EQ(format<"{:?} {:?}">(Set{0}, Set{2}), "{} {1, 2}");
  EXPECT_EQ(format<"{:?} {:?} {:?} {:?}">(Map{0}, Map{2}, Map{0, true}, Map{1, true}),
            "{} {\"a\": 1, \"b\": 2} {..} {\"a\": 1, ..}");
  EXPECT_EQ(format<"{:?}">(FromRanges{}), "{\"k\": 1, \"l\": 2} {7, 8, 9} [7, 8, 9]");
  // Options reach the values (the builders pass their Formatter on).
  EXPECT_EQ(format<"{:x?}">(List{12}), "[1, 2, 3, 4, 5, 6, 7, 8, 9, a, b, c]");
}

// In pretty form an entry takes its own line, four spaces in, and ends with a comma even when it
// is last. The ".." line carries no comma, and empty collections stay on one line as "[]" and
// "{}".
TEST(FmtBuilders, PrettyShapes) {
  EXPECT_EQ(format<"{:#?}">(Unit{}), "Unit");
  EXPECT_EQ(format<"{:#?}">(Single{5, ""}), "(\n    5,\n)");
  EXPECT_EQ(format<"{:#?}">(Opaque{1}), "Opaque {\n    a: 1,\n    ..\n}");
  EXPECT_EQ(format<"{:#?}">(TupleNE{1}), "T(\n    0,\n    ..\n)");
  EXPECT_EQ(format<"{:#?} {:#?}">(List{0}, Map{0}), "[] {}");
  EXPECT_EQ(format<"{:#?}">(List{2, true}), "[\n    1,\n    2,\n    ..\n]");
  EXPECT_EQ(format<"{:#?}">(Map{2}), "{\n    \"a\": 1,\n    \"b\": 2,\n}");
  EXPECT_EQ(format<"{:#?}">(Map{1, true}), "{\n    \"a\": 1,\n    ..\n}");
  EXPECT_EQ(format<"{:#?}">(Set{1}), "{\n    1,\n}");
  // The inner list indents its entries by four spaces and the outer struct indents those lines
  // again, so 1 and 2 end up eight spaces in, while the inner closing bracket gets four.
  EXPECT_EQ(format<"{:#?}">(Nested{{2}, {1}}),
            "Nested {\n"
            "    list: [\n"
            "        1,\n"
            "        2,\n"
            "    ],\n"
            "    map: {\n"
            "        \"a\": 1,\n"
            "    },\n"
            "}");
}

// Every line of a multi-line value is indented, whatever the length of the lines (the
// newline scan works on words for long spans).
TEST(FmtBuilders, PrettyIndentsEveryLine) {
  // The lengths sit on both sides of 8 and 16 bytes, and 0 makes blank lines, so that short and
  // long scans and newlines at different offsets are all exercised.
  for (size_t line_len : {0, 1, 7, 15, 16, 17, 40}) {
    std::string line(line_len, 'x'), text, expected_body;
    for (int i = 0; i < 3; ++i) {
      text += line + "\n";
      expected_body += "    " + line + "\n";
    }
    // The last line has no newline of its own, so the list's comma lands right after it. For
    // length 0 the body is three lines of four spaces and then "    ,", which shows that blank
    // lines are indented too.
    text += line;
    expected_body += "    " + line + ",\n";
    Lines v{Str(text.data(), text.size())};
    // The first callback sets options before the second one formats. Setting ALTERNATE by hand
    // selects the pretty shape without a format string.
    std::string out = fmt_test::with_formatter([](Formatter& f) { f.set_flags(keel::fmt::flags::ALTERNATE); },
                                               [&](Formatter& f) { return f.debug_list().entry(v).finish(); });
    EXPECT_EQ(out, "[\n" + expected_body + "]") << line_len;
  }
}

TEST(FmtBuilders, FieldCountShortcuts) {
  int a = 1;
  Str b = "two";
  // The empty setup callback leaves the default options in place, so the shortcuts are compared in
  // compact form.
  auto run = [&](auto fn) { return fmt_test::with_formatter([](Formatter&) {}, fn); };
  using keel::fmt::debug_value;
  // The shortcuts take names and wrapped values in alternation and must produce the same text as
  // the chained builder calls would.
  EXPECT_EQ(run([&](Formatter& f) { return f.debug_struct_field2_finish("S", "a", debug_value(a), "b", debug_value(b)); }),
            "S { a: 1, b: \"two\" }");
  EXPECT_EQ(run([&](Formatter& f) {
              return f.debug_struct_field5_finish("S", "a", debug_value(a), "b", debug_value(a), "c", debug_value(a), "d",
                                                  debug_value(a), "e", debug_value(b));
            }),
            "S { a: 1, b: 1, c: 1, d: 1, e: \"two\" }");
  EXPECT_EQ(run([&](Formatter& f) { return f.debug_tuple_field3_finish("T", debug_value(a), debug_value(b), debug_value(a)); }),
            "T(1, \"two\", 1)");
  // Names and values are parallel arrays: names[i] labels values[i], so their lengths have to
  // agree.
  const Str names[2] = {"a", "b"};
  const DebugValue values[2] = {debug_value(a), debug_value(b)};
  EXPECT_EQ(run([&](Formatter& f) { return f.debug_struct_fields_finish("S", names, values); }), "S { a: 1, b: \"two\" }");
  // The slice covers just the first value. An unnamed tuple with one field keeps its trailing
  // comma on this path as well.
  EXPECT_EQ(run([&](Formatter& f) { return f.debug_tuple_fields_finish("", keel::Slice<const DebugValue>(values, 1)); }),
            "(1,)");
  // Two names against one value must panic instead of reading past the shorter array; left is the
  // number of names and right the number of values.
  HESK_EXPECT_PANIC((void)run([&](Formatter& f) {
                 return f.debug_struct_fields_finish("S", names, keel::Slice<const DebugValue>(values, 1));
               }),
               "assertion `left == right` failed\n  left: 2\n right: 1");
}

TEST(FmtBuilders, MapMisusePanics) {
  auto run = [](auto fn) { (void)fmt_test::with_formatter([](Formatter&) {}, fn); };
  // The first value completes the entry opened by key(1), so the second value arrives with no key
  // pending.
  HESK_EXPECT_PANIC(run([](Formatter& f) { return f.debug_map().key(1).value(2).value(3).finish(); }),
               "attempted to format a map value before its key");
  HESK_EXPECT_PANIC(run([](Formatter& f) { return f.debug_map().key(1).key(2).finish(); }),
               "attempted to begin a new map entry without completing the previous one");
  // Both ways of finishing must reject a key that still waits for its value, so the non-exhaustive
  // marker cannot stand in for the value.
  HESK_EXPECT_PANIC(run([](Formatter& f) { return f.debug_map().key(1).finish(); }),
               "attempted to finish a map with a partial entry");
  HESK_EXPECT_PANIC(run([](Formatter& f) { return f.debug_map().key(1).finish_non_exhaustive(); }),
               "attempted to finish a map with a partial entry");
}

// A sink failing on the name makes every later call a no-op; finish reports the error.
TEST(FmtBuilders, FirstErrorIsSticky) {
  auto failing_run = [](size_t ok_calls, auto fn) {
    // The sink accepts ok_calls writes and fails the next one. Its counter includes the failing
    // call, so a run that stops at once ends with ok_calls + 1.
    fmt_test::FailingSink sink{ok_calls};
    keel::fmt::Sink s = keel::fmt::as_sink(sink);
    Formatter f(s.self, s.vtable);
    // Pretty mode sends the fields through the indenting adapter, so the error also has to travel
    // back through that layer.
    f.set_flags(keel::fmt::flags::ALTERNATE);
    bool failed = fn(f).is_err();
    return std::make_pair(failed, sink.calls);
  };
  auto record = [](Formatter& f) { return f.debug_struct("Name").field("a", 1).field("b", 2).finish(); };
  auto tuple = [](Formatter& f) { return f.debug_tuple("Name").field(1).field(2).finish(); };
  auto list = [](Formatter& f) { return f.debug_list().entry(1).entry(2).finish(); };
  auto map = [](Formatter& f) { return f.debug_map().entry(1, 2).entry(3, 4).finish(); };
  // With no successful call allowed, the very first write fails: the name for the struct and
  // tuple, the opening bracket for the list and map. A count of 1 proves that the later entries
  // and finish wrote nothing.
  for (auto [failed, calls] : {failing_run(0, record), failing_run(0, tuple), failing_run(0, list), failing_run(0, map)}) {
    EXPECT_TRUE(failed);
    EXPECT_EQ(calls, 1u);
  }
  // Failing later also stops at once.
  auto [failed, calls] = failing_run(3, record);
  EXPECT_TRUE(failed);
  EXPECT_EQ(calls, 4u);
}

}  // namespace
