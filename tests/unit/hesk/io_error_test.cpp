// The packed I/O error: words, kinds, text forms and the errno table.
#include <errno.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "alloc/alloc.h"
#include "alloc/raw_vec.h"
#include "hesk/io/error.h"
#include "keel/fmt/format.h"
#include "unit/support/render.h"

using hesk::io::Error;
using hesk::io::ErrorKind;
using hesk_test::debug;
using hesk_test::display;

namespace {

TEST(IoError, OsErrorWordKindAndText) {
  Error e = Error::from_raw_os_error(ENOENT);
  // ENOENT is 2, so the word is (2 << 32) | 2: the code fills the upper half and the tag for an OS
  // error sits in the low bits.
  EXPECT_EQ(e.repr(), 0x200000002u);
  EXPECT_EQ(e.kind(), ErrorKind::NotFound);
  EXPECT_EQ(*e.raw_os_error(), ENOENT);
  std::string text = strerror(ENOENT);
  EXPECT_EQ(display(e), text + " (os error 2)");
  EXPECT_EQ(debug(e), "Os { code: 2, kind: NotFound, message: \"" + text + "\" }");
}

#ifdef HESK_TEST_LOCPATH
// Under a Latin-1 locale the C library's texts carry bytes that are not UTF-8 ("accord\xe9e");
// both text forms replace each with U+FFFD. Native only: the emulated C library finds no
// translated texts, so the raw text is ASCII there and the case is skipped.
TEST(IoError, OsTextUnderLatin1LocaleIsLossyUtf8) {
  // LOCPATH must be set before setlocale, since the C library looks there while it loads the
  // locale.
  setenv("LOCPATH", HESK_TEST_LOCPATH, 1);
  // A null locale only queries the current one. The returned text may be overwritten by the next
  // setlocale, so it is copied into a string before the switch.
  const char* old = setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (!setlocale(LC_ALL, "fr_FR.ISO-8859-1")) GTEST_SKIP() << "no Latin-1 locale";
  std::string raw = strerror(EACCES);
  Error e = Error::from_raw_os_error(EACCES);
  // Both forms are rendered while the Latin-1 locale is still active, because the OS text is
  // looked up at formatting time; after the restore below they would show the old locale's text.
  std::string shown = display(e), debugged = debug(e);
  setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
  // With a pure ASCII text no byte would need replacing and the comparison would prove nothing
  // about the lossy path.
  bool ascii = true;
  for (unsigned char b : raw) ascii = ascii && b < 0x80;
  if (ascii) GTEST_SKIP() << "no translated text: " << raw;
  std::string lossy;
  // Each byte from 0x80 up becomes one U+FFFD, three bytes in UTF-8, so "accord\xe9e" turns into
  // "accord", the replacement character and "e".
  for (unsigned char b : raw) lossy += b < 0x80 ? std::string(1, char(b)) : std::string("\xEF\xBF\xBD");
  EXPECT_EQ(shown, lossy + " (os error " + std::to_string(EACCES) + ")");
  EXPECT_EQ(debugged, "Os { code: " + std::to_string(EACCES) + ", kind: PermissionDenied, message: \"" + lossy + "\" }");
}
#endif

TEST(IoError, PrettyDebugAndFormatTraits) {
  Error e = Error::from_raw_os_error(ENOENT);
  std::string text = strerror(ENOENT);
  // The alternate form puts every field on its own line, indented by four spaces, and ends the
  // last one with a comma too.
  EXPECT_EQ(hesk_test::debug_alt(e), "Os {\n    code: 2,\n    kind: NotFound,\n    message: \"" + text + "\",\n}");
  Error custom = Error::new_(ErrorKind::Other, "oops");
  std::string shown = hesk_test::render([&](auto& f) {
    // One format string covers Display and Debug for an error and for a bare kind, whose Display
    // text is its description and whose Debug text is its name.
    return keel::fmt::write_to<"{} / {:?} / {} / {:?}">(f, custom, custom, ErrorKind::NotFound, ErrorKind::NotFound);
  });
  EXPECT_EQ(shown, "oops / Custom { kind: Other, error: \"oops\" } / entity not found / NotFound");
}

TEST(IoError, UnknownCodesAreUncategorized) {
  // A code without a mapping still keeps its number and its strerror text. Zero is not treated as
  // success here, and -1 must keep its sign through the packed word to print as "-1".
  for (int code : {0, 9999, -1, 123, 200}) {
    Error e = Error::from_raw_os_error(code);
    EXPECT_EQ(e.kind(), ErrorKind::Uncategorized) << code;
    EXPECT_EQ(display(e), std::string(strerror(code)) + " (os error " + std::to_string(code) + ")");
  }
}

TEST(IoError, ErrnoTable) {
  struct Case { int code; ErrorKind kind; };
  const Case cases[] = {
      {EPERM, ErrorKind::PermissionDenied}, {EACCES, ErrorKind::PermissionDenied},
      {EINTR, ErrorKind::Interrupted}, {EAGAIN, ErrorKind::WouldBlock},
      {ENOMEM, ErrorKind::OutOfMemory}, {EEXIST, ErrorKind::AlreadyExists},
      {EPIPE, ErrorKind::BrokenPipe}, {ENOSYS, ErrorKind::Unsupported},
      {ENAMETOOLONG, ErrorKind::InvalidFilename}, {ECONNREFUSED, ErrorKind::ConnectionRefused},
      {EDQUOT, ErrorKind::FilesystemQuotaExceeded}, {ESTALE, ErrorKind::StaleNetworkFileHandle},
      {ENOTEMPTY, ErrorKind::DirectoryNotEmpty}, {EXDEV, ErrorKind::CrossesDevices},
      {ESRCH, ErrorKind::Uncategorized}, {EBADF, ErrorKind::Uncategorized},
  };
  // The decoder is called on the bare code, with no Error built. Several codes may share a kind
  // (EPERM and EACCES), so a kind cannot be turned back into its code; ESRCH and EBADF are valid
  // codes that land on Uncategorized.
  for (const Case& c : cases) EXPECT_EQ(hesk::io::sys::decode_error_kind(c.code), c.kind) << c.code;
}

TEST(IoError, KindAndReservationFailure) {
  Error e = Error::from_try_reserve(alloc::collections::TryReserveError::capacity_overflow());
  // The upper half is 0x26, the number of OutOfMemory, and the low bits hold 3, the tag for a bare
  // kind. There is no errno behind it, hence the empty raw_os_error below.
  EXPECT_EQ(e.repr(), 0x2600000003u);
  EXPECT_EQ(e.kind(), ErrorKind::OutOfMemory);
  EXPECT_FALSE(e.raw_os_error().is_some());
  EXPECT_EQ(display(e), "out of memory");
  EXPECT_EQ(debug(e), "Kind(OutOfMemory)");
}

TEST(IoError, StaticMessage) {
  // The error keeps the address of the constant instead of a copy of the text, so a message passed
  // here has to outlive every error made from it.
  Error e = Error::from_static(&hesk::io::errors::NUL_IN_FILE_NAME);
  EXPECT_EQ(e.tag(), Error::TAG_SIMPLE_MESSAGE);
  EXPECT_EQ(e.kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(display(e), "file name contained an unexpected NUL byte");
  EXPECT_EQ(debug(e), "Error { kind: InvalidInput, message: \"file name contained an unexpected NUL byte\" }");
}

TEST(IoError, CustomMessageOwnsItsText) {
  Error e = Error::new_(ErrorKind::Other, "it \"broke\"");
  EXPECT_EQ(e.tag(), Error::TAG_CUSTOM);
  EXPECT_EQ(e.kind(), ErrorKind::Other);
  EXPECT_EQ(display(e), "it \"broke\"");
  // Debug quotes the text and escapes the quotes inside it, while Display prints it as given.
  EXPECT_EQ(debug(e), "Custom { kind: Other, error: \"it \\\"broke\\\"\" }");
  EXPECT_EQ(e.source(), nullptr);
  // The record has one owner. The text must be readable through the new object, and the old one
  // must no longer release it when both go out of scope.
  Error moved = static_cast<Error&&>(e);
  EXPECT_EQ(display(moved), "it \"broke\"");
}

// description() per representation, cause() (a message has none), and the unpacked view,
// which packs back into the same word.
TEST(IoError, DescriptionCauseAndView) {
  namespace rb = hesk::io::error::repr_bitpacked;
  using Tag = rb::ErrorView::Tag;
  // One error for each of the four representations. They stay alive to the end because the views
  // decoded below refer to their words and records without owning them.
  Error os = Error::from_raw_os_error(ENOENT);
  Error kind = Error::from_kind(ErrorKind::OutOfMemory);
  Error fixed = Error::from_static(&hesk::io::errors::NUL_IN_DATA);
  Error custom = Error::new_(ErrorKind::Other, "own text");
  // For an OS error the description is the fixed text of its kind, not the strerror text that
  // Display uses.
  EXPECT_EQ(os.description(), keel::Str("entity not found"));
  EXPECT_EQ(kind.description(), keel::Str("out of memory"));
  EXPECT_EQ(fixed.description(), keel::Str("data provided contains a nul byte"));
  EXPECT_EQ(custom.description(), keel::Str("own text"));
  EXPECT_EQ(os.cause(), nullptr);
  EXPECT_EQ(custom.cause(), nullptr);

  struct Case {
    // Held by reference, so that a case does not take the error, and with it a custom record, away
    // from the variables above.
    const Error& e;
    Tag tag;
  };
  for (const Case& c : {Case{os, Tag::Os}, Case{kind, Tag::Kind}, Case{fixed, Tag::StaticMessage}, Case{custom, Tag::Custom}}) {
    rb::ErrorView v = rb::decode_repr(c.e.repr());
    EXPECT_EQ(v.tag, c.tag);
    // For the static and custom forms the word contains an address, so equality shows that packing
    // reuses the same record rather than making another.
    EXPECT_EQ(rb::Repr::new_(v).word, c.e.repr());
  }
  EXPECT_EQ(rb::decode_repr(os.repr()).code, ENOENT);
  EXPECT_EQ(rb::decode_repr(kind.repr()).kind, ErrorKind::OutOfMemory);
  EXPECT_EQ(rb::decode_repr(fixed.repr()).message, &hesk::io::errors::NUL_IN_DATA);
  EXPECT_EQ(rb::decode_repr(custom.repr()).custom, custom.custom());
  EXPECT_EQ(rb::Repr::new_(rb::ErrorView::simple(ErrorKind::OutOfMemory)).word, 0x2600000003u);
  // The code -1 fills the upper half with ones, and the lower half still holds nothing but the tag
  // 2.
  EXPECT_EQ(rb::Repr::new_(rb::ErrorView::os(-1)).word, 0xFFFFFFFF00000002u);
}

// A result of no value is the error word alone, 0 for success; a result of a word-sized value
// is a discriminant word and the payload.
TEST(IoError, ResultWords) {
  auto words = [](const auto& r) {
    // One word for a result without a value and two for a size_t, taken from the object's size; a
    // change of layout therefore fails the comparisons below. The bytes are only copied for
    // inspection, so no ownership moves with them.
    std::vector<keel::u64> w(sizeof r / 8);
    memcpy(w.data(), &r, sizeof r);
    return w;
  };
  hesk::io::Result<keel::Unit> ok = keel::Ok();
  hesk::io::Result<keel::Unit> os = keel::Err(Error::from_raw_os_error(ENOENT));
  hesk::io::Result<keel::Unit> oom = keel::Err(Error::from_kind(ErrorKind::OutOfMemory));
  // Zero is free to mean success because no error packs to it: the word has either nonzero tag
  // bits or a non-null address.
  EXPECT_EQ(words(ok), (std::vector<keel::u64>{0}));
  EXPECT_EQ(words(os), (std::vector<keel::u64>{0x200000002}));
  EXPECT_EQ(words(oom), (std::vector<keel::u64>{0x2600000003}));
  EXPECT_TRUE(ok.is_ok());
  EXPECT_TRUE(os.is_err());
  EXPECT_EQ(os.error().kind(), ErrorKind::NotFound);
  hesk::io::Result<size_t> n = keel::Ok(size_t(7));
  hesk::io::Result<size_t> e = keel::Err(Error::from_raw_os_error(ENOENT));
  // A size_t payload may be any number, so no value is left over to mark an error and the
  // discriminant needs its own word: 0 before the 7, 1 before the error word.
  EXPECT_EQ(words(n), (std::vector<keel::u64>{0, 7}));
  EXPECT_EQ(words(e), (std::vector<keel::u64>{1, 0x200000002}));
  // A Custom error moves and drops through the one-word form like any other.
  hesk::io::Result<keel::Unit> custom = keel::Err(Error::new_(ErrorKind::Other, "owned"));
  hesk::io::Result<keel::Unit> moved = std::move(custom);
  EXPECT_EQ(display(moved.error()), "owned");
  // Assigning over a result that holds a custom error replaces its pointer word, and the whole
  // result must read 0 again.
  moved = keel::Ok();
  EXPECT_TRUE(moved.is_ok());
  EXPECT_EQ(words(moved), (std::vector<keel::u64>{0}));
}

// The Custom record: { data, table, kind at offset 16 }; the table in its fixed slot order
// serves an error object of any front end (here one written by hand, as compiled code would),
// and an ErrorObject with a source is reachable through it.
int FOREIGN_DROPS = 0;
// A plain struct with no ErrorObject base, so everything the error layer learns about it has to
// come through the tables below.
struct Foreign {
  char text[12];
};
// Both drop slots bump the same counter, here and in FOREIGN_TABLE, so a drop that went through
// both tables would show up as 2. They only count and do not free the object's storage.
const hesk::io::DisplayVTable FOREIGN_DISPLAY{
    [](void*) { ++FOREIGN_DROPS; }, sizeof(Foreign), alignof(Foreign),
    [](const void* p, keel::fmt::Formatter* f) { return f->write_str(keel::Str::from_cstr(static_cast<const Foreign*>(p)->text)); }};
// The initialisers are positional and have to follow the slot order of ErrorVTable. The display
// function is the one from FOREIGN_DISPLAY, so both routes print the same text; the entries
// returning a null pair have no further error to offer.
const hesk::io::ErrorVTable FOREIGN_TABLE{
    [](void*) { ++FOREIGN_DROPS; },
    sizeof(Foreign),
    alignof(Foreign),
    [](const void*, keel::fmt::Formatter* f) { return f->write_str("Foreign"); },
    FOREIGN_DISPLAY.fmt_display,
    &FOREIGN_DISPLAY,
    [](const void*) { return hesk::io::DynError{nullptr, nullptr}; },
    [](const void*) { return keel::u128(42); },
    [](const void*) { return keel::Str("foreign description"); },
    [](const void*) { return hesk::io::DynError{nullptr, nullptr}; },
    [](const void*, void*) {},
};

// source() hands out a pointer to what inner owns, so it is valid only as long as this object
// lives.
struct Outer final : hesk::io::ErrorObject {
  Error inner = Error::new_(ErrorKind::Other, "inner cause");
  keel::fmt::Result fmt_display(keel::fmt::Formatter& f) const override { return f.write_str("outer"); }
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const override { return f.write_str("Outer"); }
  const hesk::io::ErrorObject* source() const override { return inner.get_ref(); }
};

TEST(IoError, CustomRecordAndOperationsTable) {
  // The counter is a global, so a repeated run in the same process would otherwise start from the
  // previous total.
  FOREIGN_DROPS = 0;
  auto* obj = static_cast<Foreign*>(__vorn_alloc(sizeof(Foreign), alignof(Foreign)));
  // Nine characters and the terminating NUL, which from_cstr relies on; the buffer has room for
  // 12.
  memcpy(obj->text, "from afar", 10);
  {
    // The error takes the object over. The inner scope destroys the error before the drop count is
    // checked.
    Error e = Error::_new(ErrorKind::InvalidData, obj, &FOREIGN_TABLE);
    ASSERT_EQ(e.tag(), Error::TAG_CUSTOM);
    // A custom word is the record's address plus the tag 1, so subtracting 1 gives the record. Its
    // first two words are the object and its table, and the kind is the byte right after them.
    const auto* record = reinterpret_cast<const keel::u64*>(e.repr() - 1);
    EXPECT_EQ(record[0], reinterpret_cast<keel::u64>(obj));
    EXPECT_EQ(record[1], reinterpret_cast<keel::u64>(&FOREIGN_TABLE));
    EXPECT_EQ(reinterpret_cast<const keel::u8*>(record)[16], keel::u8(ErrorKind::InvalidData));
    EXPECT_EQ(e.kind(), ErrorKind::InvalidData);
    EXPECT_EQ(display(e), "from afar");
    EXPECT_EQ(debug(e), "Custom { kind: InvalidData, error: Foreign }");
    EXPECT_EQ(e.description(), keel::Str("foreign description"));
    EXPECT_EQ(e.get_ref(), nullptr);  // not an ErrorObject of this front end
    EXPECT_EQ(e.source(), nullptr);
    EXPECT_EQ(FOREIGN_DROPS, 0);
  }
  // Exactly one drop, and only when the error went out of scope: none of the formatting and lookup
  // calls above consumed the object.
  EXPECT_EQ(FOREIGN_DROPS, 1);

  auto* outer = alloc::alloc::alloc_one<Outer>();
  // alloc_one returns storage without an object in it, so the constructor is run in place before
  // the error takes ownership. The raw pointer remains usable for comparisons while e lives.
  new (outer) Outer();
  Error e = Error::new_object(ErrorKind::Other, outer);
  EXPECT_EQ(e.get_ref(), outer);
  ASSERT_NE(e.source(), nullptr);
  // The call goes from the error to Outer::source() and on to the inner error's own object, so the
  // same pointer comes back at each level.
  EXPECT_EQ(e.source(), outer->inner.get_ref());
  EXPECT_EQ(e.cause(), e.source());
  EXPECT_EQ(hesk_test::render([&](auto& f) { return e.source()->fmt_display(f); }), "inner cause");
  // The same object seen as a data pointer and a table, the form that the foreign object used.
  // Here the table was supplied for Outer, so its size and type id must be those of Outer.
  hesk::io::DynError dyn = e.get_dyn();
  EXPECT_EQ(dyn.vtable->size, sizeof(Outer));
  EXPECT_EQ(dyn.vtable->type_id(dyn.data), keel::u128(keel::any::type_id_of<Outer>()));
  EXPECT_EQ(hesk_test::render([&](auto& f) { return dyn.vtable->display_vtable->fmt_display(dyn.data, &f); }), "outer");
  EXPECT_EQ(debug(e), "Custom { kind: Other, error: Outer }");
}

TEST(IoError, KindNamesAndDescriptions) {
  EXPECT_EQ(hesk::io::error_kind_name(ErrorKind::NotFound), keel::Str("NotFound"));
  EXPECT_EQ(hesk::io::error_kind_description(ErrorKind::FilesystemLoop),
            keel::Str("filesystem loop or indirection limit (e.g. symlink loop)"));
  EXPECT_EQ(hesk::io::error_kind_name(ErrorKind::Uncategorized), keel::Str("Uncategorized"));
  EXPECT_EQ(hesk::io::error_kind_description(ErrorKind::Uncategorized), keel::Str("uncategorized error"));
  // The number is pinned because kinds are stored by value in the packed words, so renumbering
  // them would change those words.
  EXPECT_EQ(int(ErrorKind::Uncategorized), 41);
}

}  // namespace
