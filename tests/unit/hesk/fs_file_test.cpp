// Files: reads and writes (plain, positional, vectored), seeking, length, locks, times,
// metadata and its Debug forms, the whole-file helpers.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "hesk/fs.h"
#include "unit/hesk/fs_support.h"

using fs_support::B;
using fs_support::err_text;
using fs_support::P;
using fs_support::S;
using hesk::fs::File;
using hesk::fs::OpenOptions;
using hesk::io::ErrorKind;
using hesk::io::SeekFrom;

namespace {

// Runs file handles and whole-file helpers on real files in the fixture's temporary directory, and
// reads the outcome back through the same handle, a second one or a system call. Much of it turns
// on which state is shared: a clone shares offset and lock with its source, a separate open of the
// same path shares neither, and positional calls leave the offset alone. Within a test the order
// matters, since later checks build on the content, offset and locks that earlier lines left. Text
// forms are compared exactly, or by pattern where times and permissions vary.
class FsFile : public fs_support::TempDir {
 protected:
  File open_rw(const std::string& name) {
    auto f = OpenOptions().read(true).write(true).create(true).open(P(at(name)));
    EXPECT_TRUE(f.is_ok()) << err_text(f);
    return static_cast<File&&>(f.value());
  }
};

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(FsFile, SequentialPositionalAndVectoredIo) {
  File f = open_rw("io");
  ASSERT_TRUE(f.write_all(B("hello world")).is_ok());
  EXPECT_EQ(f.seek(SeekFrom::current(0)).value(), 11u);

  // Positional calls leave the offset alone.
  keel::u8 buf[16] = {};
  // Bytes 6 to 10 are "world"; the offset stays at 11, where the first write left it.
  EXPECT_EQ(f.read_at(keel::BytesMut(buf, 5), 6).value(), 5u);
  EXPECT_EQ(S(keel::Bytes(buf, 5)), "world");
  EXPECT_EQ(f.write_at(B("W"), 6).value(), 1u);
  EXPECT_EQ(f.seek(SeekFrom::current(0)).value(), 11u);
  // Extends the file from 11 to 13 bytes without moving the offset, so the content is now "hello
  // World!!".
  ASSERT_TRUE(f.write_all_at(B("!!"), 11).is_ok());
  // Asks for 16 bytes of a 13-byte file. The exact read must fail where a plain one would return a
  // short count.
  auto short_read = f.read_exact_at(keel::BytesMut(buf, 16), 0);
  EXPECT_EQ(err_text(short_read), "failed to fill whole buffer");

  EXPECT_EQ(f.seek(SeekFrom::start(0)).value(), 0u);
  keel::u8 a[5], b[8];
  hesk::io::IoSliceMut parts[] = {hesk::io::IoSliceMut(keel::BytesMut(a, 5)), hesk::io::IoSliceMut(keel::BytesMut(b, 8))};
  // The buffers hold 5 + 8 = 13 bytes, exactly the whole file, and leave the offset at its end.
  EXPECT_EQ(f.read_vectored(keel::Slice<hesk::io::IoSliceMut>(parts, 2)).value(), 13u);
  EXPECT_EQ(S(keel::Bytes(a, 5)) + S(keel::Bytes(b, 8)), "hello World!!");

  const hesk::io::IoSlice out[] = {hesk::io::IoSlice(B("ab")), hesk::io::IoSlice(B("cd"))};
  EXPECT_EQ(f.write_vectored_at(keel::Slice<const hesk::io::IoSlice>(out, 2), 0).value(), 4u);
  keel::u8 c[4];
  // Split as 1 + 3 where the write was 2 + 2, so the bytes have to cross the buffer borders in a
  // different place.
  hesk::io::IoSliceMut in[] = {hesk::io::IoSliceMut(keel::BytesMut(c, 1)), hesk::io::IoSliceMut(keel::BytesMut(c + 1, 3))};
  EXPECT_EQ(f.read_vectored_at(keel::Slice<hesk::io::IoSliceMut>(in, 2), 0).value(), 4u);
  EXPECT_EQ(S(keel::Bytes(c, 4)), "abcd");

  // The length is still 13, since the vectored write only replaced the first four bytes: 13 - 2 =
  // 11, and then 11 - 11 = 0.
  EXPECT_EQ(f.seek(SeekFrom::end(-2)).value(), 11u);
  EXPECT_EQ(f.seek(SeekFrom::current(-11)).value(), 0u);
  // One byte before the start is refused by the kernel as an invalid argument and does not stop at
  // 0.
  auto before_start = f.seek(SeekFrom::current(-1));
  EXPECT_EQ(before_start.error().kind(), ErrorKind::InvalidInput);

  // A clone shares the offset.
  File g = fs_support::ok(f.try_clone());
  EXPECT_NE(g.as_raw_fd(), f.as_raw_fd());
  EXPECT_GE(g.as_raw_fd(), 3);
  // Seeking through the clone moves the original as well, because both descriptors refer to one
  // open file description.
  ASSERT_TRUE(g.seek(SeekFrom::start(3)).is_ok());
  EXPECT_EQ(f.seek(SeekFrom::current(0)).value(), 3u);

  EXPECT_TRUE(f.sync_all().is_ok());
  EXPECT_TRUE(f.sync_data().is_ok());
  EXPECT_TRUE(f.flush().is_ok());
}

TEST_F(FsFile, SetLen) {
  File f = open_rw("len");
  ASSERT_TRUE(f.write_all(B("abcdef")).is_ok());
  ASSERT_TRUE(f.set_len(2).is_ok());
  EXPECT_EQ(f.metadata().value().len(), 2u);
  ASSERT_TRUE(f.set_len(100).is_ok());
  EXPECT_EQ(f.metadata().value().len(), 100u);

  // 2^63 is one more than a signed 64-bit length can hold, so the conversion fails before any
  // system call and the length stays 100.
  auto too_big = f.set_len(keel::u64(1) << 63);
  ASSERT_TRUE(too_big.is_err());
  EXPECT_EQ(too_big.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(err_text(too_big), "out of range integral type conversion attempted");
  // The Custom form shows that the error was made in the library and carries no errno.
  EXPECT_EQ(hesk_test::debug(too_big.error()), "Custom { kind: InvalidInput, error: TryFromIntError(()) }");
  EXPECT_EQ(f.metadata().value().len(), 100u);
  ASSERT_TRUE(f.set_len(0x7fffffffffffffffull).is_err());  // a real call, refused by the file system
}

TEST_F(FsFile, LocksAcrossOpenDescriptions) {
  File a = open_rw("lock");
  // Opened separately, so it has its own open file description and its locks conflict with those
  // of "a" even within one process.
  File b = fs_support::ok(OpenOptions().read(true).open(P(at("lock"))));
  ASSERT_TRUE(a.lock().is_ok());
  // A lock held elsewhere is an ordinary answer of false and not an error.
  EXPECT_EQ(b.try_lock().value(), false);
  EXPECT_EQ(b.try_lock_shared().value(), false);
  ASSERT_TRUE(a.unlock().is_ok());
  ASSERT_TRUE(a.lock_shared().is_ok());
  EXPECT_EQ(b.try_lock_shared().value(), true);
  // The shared lock of "b" stands in the way of an exclusive one, which is why "b" unlocks before
  // the next attempt.
  EXPECT_EQ(a.try_lock().value(), false);
  ASSERT_TRUE(b.unlock().is_ok());
  EXPECT_EQ(a.try_lock().value(), true);  // converts the own shared lock
  // A clone shares the open description, and so the lock.
  File c = fs_support::ok(a.try_clone());
  EXPECT_EQ(c.try_lock().value(), true);
}

TEST_F(FsFile, TimesAndPermissions) {
  File f = open_rw("t");
  auto at_time = [](keel::i64 s, keel::u32 ns) { return hesk::time::SystemTime::from_timespec({s, ns}); };
  // The two times differ in seconds and nanoseconds, so swapped or dropped fields would show.
  ASSERT_TRUE(f.set_times(hesk::fs::FileTimes().set_accessed(at_time(1000, 5)).set_modified(at_time(2000, 6))).is_ok());
  ASSERT_TRUE(f.set_modified(at_time(3000, 7)).is_ok());
  hesk::fs::Metadata m = f.metadata().value();
  EXPECT_TRUE(m.modified().value() == at_time(3000, 7));
  EXPECT_TRUE(m.accessed().value() == at_time(1000, 5));  // untouched by set_modified
  EXPECT_EQ(m.mtime(), 3000);
  EXPECT_EQ(m.atime_nsec(), 5);
  // Not every file system records a creation time. If it is absent, Unsupported is the one error
  // accepted.
  auto created = m.created();
  if (created.is_err()) EXPECT_EQ(created.error().kind(), ErrorKind::Unsupported);

  ASSERT_TRUE(f.set_permissions(hesk::fs::Permissions::from_mode(0604)).is_ok());
  hesk::fs::Permissions p = f.metadata().value().permissions();
  // The mode includes the file type: 0100000 for a regular file plus the 0604 just set.
  EXPECT_EQ(p.mode(), 0100604u);
  EXPECT_FALSE(p.readonly());
  p.set_readonly(true);
  // Making it read-only clears the write bits and keeps the rest: 0604 without 0222 is 0404.
  EXPECT_EQ(p.mode(), 0100404u);
  EXPECT_TRUE(p.readonly());
}

TEST_F(FsFile, MetadataOfPaths) {
  put(at("file"), "12345");
  ASSERT_EQ(::symlink("file", at("link").c_str()), 0);
  // metadata follows the link and reports the 5-byte file, while symlink_metadata below reports
  // the link itself.
  auto m = hesk::fs::metadata(P(at("link")));
  ASSERT_TRUE(m.is_ok()) << err_text(m);
  EXPECT_TRUE(m.value().is_file());
  EXPECT_EQ(m.value().len(), 5u);
  auto l = hesk::fs::symlink_metadata(P(at("link")));
  EXPECT_TRUE(l.value().is_symlink());
  EXPECT_TRUE(l.value().file_type().is_symlink());
  EXPECT_TRUE(hesk::fs::metadata(P(dir)).value().is_dir());
  struct stat st;
  ASSERT_EQ(::stat(at("file").c_str(), &st), 0);
  EXPECT_EQ(m.value().ino(), keel::u64(st.st_ino));
  EXPECT_EQ(m.value().dev(), keel::u64(st.st_dev));
  EXPECT_EQ(m.value().nlink(), 1u);

  EXPECT_TRUE(P(at("link")).is_file());
  // Both answers hold for the same path: is_file follows the link and is_symlink does not.
  EXPECT_TRUE(P(at("link")).is_symlink());
  EXPECT_FALSE(P(at("file")).is_symlink());
  EXPECT_TRUE(P(dir).is_dir());
  EXPECT_FALSE(P(at("missing")).is_file());
  // These shorthand questions have no way to report an error, so a name with a NUL byte simply
  // gives false. exists below returns the error for the same name.
  EXPECT_FALSE(P(std::string("a\0b", 3)).is_file());

  EXPECT_EQ(hesk::fs::exists(P(at("file"))).value(), true);
  EXPECT_EQ(hesk::fs::exists(P(at("missing"))).value(), false);
  // Errors other than NotFound are reported, not turned into false.
  auto below_file = hesk::fs::exists(P(at("file/x")));
  ASSERT_TRUE(below_file.is_err());
  EXPECT_EQ(below_file.error().kind(), ErrorKind::NotADirectory);
  EXPECT_EQ(hesk::fs::exists(P(std::string("a\0b", 3))).error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(hesk::fs::metadata(P(at("missing"))).error().kind(), ErrorKind::NotFound);
}

TEST_F(FsFile, DebugForms) {
  File f = open_rw("dbg");
  std::string fd = std::to_string(f.as_raw_fd());
  // The read and write flags follow how the file was opened; the write-only handle below shows
  // read: false for the same path.
  EXPECT_EQ(hesk_test::debug(f), "File { fd: " + fd + ", path: \"" + at("dbg") + "\", read: true, write: true }");
  File w = fs_support::ok(OpenOptions().write(true).open(P(at("dbg"))));
  EXPECT_EQ(hesk_test::debug(w),
            "File { fd: " + std::to_string(w.as_raw_fd()) + ", path: \"" + at("dbg") + "\", read: false, write: true }");
  // An unlinked file still has a link text; a descriptor fcntl cannot read gives only the number.
  File stale = File::from_raw_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(hesk_test::debug(stale), "File { fd: " + std::to_string(stale.as_raw_fd()) +
                                           ", path: \"/dev/null\", read: true, write: false }");

  ASSERT_TRUE(f.set_permissions(hesk::fs::Permissions::from_mode(0644)).is_ok());
  hesk::fs::Metadata m = f.metadata().value();
  EXPECT_EQ(hesk_test::debug(m.permissions()), "Permissions(FilePermissions { mode: 0o100644 (-rw-r--r--) })");
  EXPECT_EQ(hesk_test::debug(m.file_type()), "FileType { is_file: true, is_dir: false, is_symlink: false, .. }");
  // The inner type prints the raw mode, where the public one above prints three flags and "..".
  EXPECT_EQ(hesk_test::debug(m.as_inner().file_type()), "FileType { mode: 0o100644 (-rw-r--r--) }");
  std::string meta = hesk_test::debug(m);
  // Times differ from run to run, so they are matched as digits. The created field is optional in
  // the pattern because some file systems do not supply it.
  EXPECT_TRUE(std::regex_match(meta, std::regex("Metadata \\{ file_type: FileType \\{ is_file: true, is_dir: false, "
                                                "is_symlink: false, \\.\\. \\}, permissions: Permissions\\(FilePermissions "
                                                "\\{ mode: 0o100644 \\(-rw-r--r--\\) \\}\\), len: 0, modified: SystemTime "
                                                "\\{ tv_sec: \\d+, tv_nsec: \\d+ \\}, accessed: SystemTime \\{ tv_sec: "
                                                "\\d+, tv_nsec: \\d+ \\}(, created: SystemTime \\{ tv_sec: \\d+, "
                                                "tv_nsec: \\d+ \\})?, \\.\\. \\}")))
      << meta;
  EXPECT_EQ(hesk_test::debug_alt(m.file_type()),
            "FileType {\n    is_file: true,\n    is_dir: false,\n    is_symlink: false,\n    ..\n}");
  EXPECT_EQ(hesk_test::debug_alt(m.permissions()),
            "Permissions(\n    FilePermissions {\n        mode: 0o100644 (-rw-r--r--),\n    },\n)");
}

TEST(FsMode, TextForm) {
  struct Case {
    keel::u32 mode;
    const char* want;
  };
  // A special bit shares the place of the execute letter: lower case if execute is also set, upper
  // case if not. So 041777 ends in "t" and 041776 in "T", and 0104644 shows "S" for the owner.
  // Sockets and modes without a known type print the number only, padded to six digits but never
  // cut, as 07777777 shows.
  const Case cases[] = {
      {0100644, "0o100644 (-rw-r--r--)"}, {040755, "0o040755 (drwxr-xr-x)"}, {041777, "0o041777 (drwxrwxrwt)"},
      {041776, "0o041776 (drwxrwxrwT)"},  {0101755, "0o101755 (-rwxr-xr-x)"}, {0104644, "0o104644 (-rwSr--r--)"},
      {0104755, "0o104755 (-rwsr-xr-x)"}, {0102755, "0o102755 (-rwxr-sr-x)"}, {0102745, "0o102745 (-rwxr-Sr-x)"},
      {0120777, "0o120777 (lrwxrwxrwx)"}, {010600, "0o010600 (prw-------)"},  {020620, "0o020620 (crw--w----)"},
      {060660, "0o060660 (brw-rw----)"},  {0140755, "0o140755"},              {0644, "0o000644"},
      {0, "0o000000"},                    {07777777, "0o7777777"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hesk_test::render([&](keel::fmt::Formatter& f) { return hesk::sys::pal::unix::fs::fmt_mode(f, c.mode); }),
              c.want);
}

TEST_F(FsFile, SocketModeHasNoLetters) {
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = at("sock");
  // The path field of a socket address is a small fixed array; snprintf keeps within it and always
  // terminates the text.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  // Binding creates the socket's file, which stays after the descriptor is closed, so its metadata
  // can be examined.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto m = hesk::fs::metadata(P(path));
  ::close(s);
  ASSERT_TRUE(m.is_ok());
  EXPECT_TRUE(m.value().file_type().is_socket());
  std::string text = hesk_test::debug(m.value().as_inner().file_type());
  // The permission digits depend on the umask, so only the type digits 14 are fixed.
  EXPECT_TRUE(std::regex_match(text, std::regex("FileType \\{ mode: 0o14\\d{4} \\}"))) << text;
}

TEST_F(FsFile, WholeFileHelpers) {
  std::string big(1 << 20, '\0');
  // A period of 23 shares no factor with power-of-two block sizes, so a block that is lost,
  // repeated or misplaced changes the text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 23);
  ASSERT_TRUE(hesk::fs::write(P(at("big")), B(big)).is_ok());
  auto bytes = hesk::fs::read(P(at("big")));
  ASSERT_TRUE(bytes.is_ok()) << err_text(bytes);
  EXPECT_EQ(S(bytes.value().as_slice()), big);
  // Sized from the file's length: one allocation of exactly that size.
  EXPECT_EQ(bytes.value().capacity(), big.size());

  // C3 A9 is one character of two bytes in UTF-8, so valid text beyond ASCII is covered. The byte
  // FF used next never occurs in UTF-8.
  ASSERT_TRUE(hesk::fs::write(P(at("text")), B("h\xC3\xA9llo")).is_ok());
  auto text = hesk::fs::read_to_string(P(at("text")));
  ASSERT_TRUE(text.is_ok());
  EXPECT_EQ(text.value(), keel::Str("h\xC3\xA9llo"));
  ASSERT_TRUE(hesk::fs::write(P(at("text")), B("bad\xFF")).is_ok());  // truncates the old text
  auto bad = hesk::fs::read_to_string(P(at("text")));
  ASSERT_TRUE(bad.is_err());
  EXPECT_EQ(bad.error().kind(), ErrorKind::InvalidData);
  EXPECT_EQ(err_text(bad), "stream did not contain valid UTF-8");

  EXPECT_EQ(hesk::fs::read(P(at("missing"))).error().kind(), ErrorKind::NotFound);
  // A directory can be opened for reading on Linux; it is the read itself that fails.
  EXPECT_EQ(hesk::fs::read(P(dir)).error().kind(), ErrorKind::IsADirectory);
  EXPECT_EQ(hesk::fs::write(P(at("no/dir")), B("x")).error().kind(), ErrorKind::NotFound);

  // Files whose length the kernel reports as 0 are still read to their end.
  auto status = hesk::fs::read_to_string(P("/proc/self/status"));
  ASSERT_TRUE(status.is_ok());
  EXPECT_NE(std::string(status.value().as_str().ptr, status.value().len()).find("Name:"), std::string::npos);

  // Reading from the middle: the hint is what is left; a grown file is read to its new end.
  File f = fs_support::ok(File::open(P(at("big"))));
  // Leaves 10 bytes to read. The append below adds 4 more through another handle, so read_to_end
  // must go past the 10 it could expect and return 14.
  ASSERT_TRUE(f.seek(SeekFrom::start(big.size() - 10)).is_ok());
  {
    File append = fs_support::ok(OpenOptions().append(true).open(P(at("big"))));
    ASSERT_TRUE(append.write_all(B("tail")).is_ok());
  }
  ::alloc::Vec<keel::u8> rest;
  EXPECT_EQ(f.read_to_end(rest).value(), 14u);
  EXPECT_EQ(S(rest.as_slice()), big.substr(big.size() - 10) + "tail");
  ::alloc::String s;
  ASSERT_TRUE(f.seek(SeekFrom::start(0)).is_ok());
  // The string gets the whole file from the start, including the appended "tail": 1048576 + 4
  // bytes.
  EXPECT_EQ(f.read_to_string(s).value(), big.size() + 4);

  // Shrunk by someone else after the size was taken: what is there is returned.
  File g = fs_support::ok(File::open(P(at("big"))));
  // The file is cut while "g" is already open, and the read must return the 10 remaining bytes
  // without an error.
  ASSERT_EQ(::truncate(at("big").c_str(), 10), 0);
  ::alloc::Vec<keel::u8> shrunk;
  EXPECT_EQ(g.read_to_end(shrunk).value(), 10u);
  EXPECT_EQ(S(shrunk.as_slice()), big.substr(0, 10));
}

}  // namespace
