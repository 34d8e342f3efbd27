// Opening files: option combinations and their flags, the errors (before any system call
// where the options or the path are invalid), permissions of created files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hesk/fs.h"
#include "unit/hesk/fs_support.h"

using fs_support::err_text;
using fs_support::P;
using hesk::fs::File;
using hesk::fs::OpenOptions;
using hesk::io::ErrorKind;

namespace {

// Checks how open options become open(2) flags, which errors come back for bad input, and what
// content and permissions a file has afterwards. The flag test queries the platform-level options
// object and never touches the disk. The FsOpen tests go through the public OpenOptions and File
// on a scratch directory that the fixture creates and removes, and they check the outcome with
// means outside that API, such as stat, fcntl and C++ streams.
class FsOpen : public fs_support::TempDir {};

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FsOpenFlags, AccessAndCreationModes) {
  struct Case {
    bool read, write, append, truncate, create, create_new;
    int flags;  // -1: EINVAL
  };
  // Append alone already grants write access, so append with or without write gives the same
  // flags. create_new takes precedence over create and truncate: it yields O_CREAT | O_EXCL, drops
  // O_TRUNC, and even makes append with truncate acceptable.
  const Case cases[] = {
      {false, false, false, false, false, false, -1},
      {true, false, false, false, false, false, O_RDONLY},
      {false, true, false, false, false, false, O_WRONLY},
      {true, true, false, false, false, false, O_RDWR},
      {false, false, true, false, false, false, O_WRONLY | O_APPEND},
      {false, true, true, false, false, false, O_WRONLY | O_APPEND},
      {true, false, true, false, false, false, O_RDWR | O_APPEND},
      {true, false, false, false, true, false, -1},  // create without write
      {true, false, false, true, false, false, -1},  // truncate without write
      {true, false, false, false, false, true, -1},  // create_new without write
      {false, false, true, true, false, false, -1},  // append with truncate
      {false, false, true, true, true, false, -1},
      {false, false, true, true, false, true, O_WRONLY | O_APPEND | O_CREAT | O_EXCL},
      {false, true, false, false, false, true, O_WRONLY | O_CREAT | O_EXCL},
      {false, true, false, true, true, true, O_WRONLY | O_CREAT | O_EXCL},
      {false, true, false, true, true, false, O_WRONLY | O_CREAT | O_TRUNC},
      {false, true, false, false, true, false, O_WRONLY | O_CREAT},
      {false, true, false, true, false, false, O_WRONLY | O_TRUNC},
  };
  for (const Case& c : cases) {
    hesk::sys::pal::unix::fs::OpenOptions o;
    o.set_read(c.read);
    o.set_write(c.write);
    o.set_append(c.append);
    o.set_truncate(c.truncate);
    o.set_create(c.create);
    o.set_create_new(c.create_new);
    auto access = o.get_access_mode();
    auto creation = o.get_creation_mode();
    // The distance from the start of the array is the row number, printed so that a failing row
    // can be found.
    int index = int(&c - cases);
    if (c.flags == -1) {
      // Either half may reject a combination, so the row passes when at least one of them reports
      // EINVAL.
      bool einval = (access.is_err() && access.error().raw_os_error() == keel::Option<int>(EINVAL)) ||
                    (creation.is_err() && creation.error().raw_os_error() == keel::Option<int>(EINVAL));
      EXPECT_TRUE(einval) << index;
    } else {
      ASSERT_TRUE(access.is_ok() && creation.is_ok()) << index;
      EXPECT_EQ(access.value() | creation.value(), c.flags) << index;
    }
  }
  // The numeric values compiled callers see.
  hesk::sys::pal::unix::fs::OpenOptions o;
  // On Linux O_APPEND is 1024 and O_WRONLY is 1, giving 1025; adding read turns the access part
  // into O_RDWR, which is 2, giving 1026.
  o.set_append(true);
  EXPECT_EQ(o.get_access_mode().value(), 1025);
  o.set_read(true);
  EXPECT_EQ(o.get_access_mode().value(), 1026);
}

TEST_F(FsOpen, InvalidInputIsReportedBeforeAnySystemCall) {
  // The directory does not exist: an open call would fail with NotFound instead.
  std::string missing = at("no/such/file");
  // No access mode is chosen at all, which is invalid in itself.
  auto none = OpenOptions().open(P(missing));
  ASSERT_TRUE(none.is_err());
  EXPECT_EQ(none.error().raw_os_error(), keel::Option<int>(EINVAL));
  EXPECT_EQ(none.error().kind(), ErrorKind::InvalidInput);
  auto create_ro = OpenOptions().read(true).create(true).open(P(missing));
  EXPECT_EQ(create_ro.error().raw_os_error(), keel::Option<int>(EINVAL));
  auto append_trunc = OpenOptions().append(true).truncate(true).open(P(missing));
  EXPECT_EQ(append_trunc.error().raw_os_error(), keel::Option<int>(EINVAL));

  // The path is converted first: a NUL byte wins over invalid options.
  std::string with_nul("a\0b", 3);
  auto nul = OpenOptions().open(P(with_nul));
  ASSERT_TRUE(nul.is_err());
  EXPECT_EQ(err_text(nul), "file name contained an unexpected NUL byte");
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInput);
  // This error is raised by the path conversion and not by the system, so it carries no OS error
  // number.
  EXPECT_FALSE(nul.error().raw_os_error().is_some());
  // Also on the heap path of the conversion.
  std::string long_nul(500, 'x');
  long_nul[450] = '\0';
  EXPECT_EQ(err_text(File::open(P(long_nul))), "file name contained an unexpected NUL byte");
  // Nothing was created by any of these.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// The steps build on one file whose content changes from block to block, so their order matters.
// Each inner scope closes its descriptor before the next step.
TEST_F(FsOpen, CreationTruncationAndAppend) {
  std::string f = at("f");
  EXPECT_EQ(File::open(P(f)).error().kind(), ErrorKind::NotFound);
  // Write access alone does not create a missing file.
  EXPECT_EQ(OpenOptions().write(true).open(P(f)).error().kind(), ErrorKind::NotFound);

  {
    auto created = File::create_new(P(f));
    ASSERT_TRUE(created.is_ok()) << err_text(created);
    ASSERT_TRUE(created.value().write_all(fs_support::B("0123456789")).is_ok());
  }
  EXPECT_EQ(File::create_new(P(f)).error().kind(), ErrorKind::AlreadyExists);
  // create and truncate are ignored beside create_new. If truncate took effect, the digits
  // expected further down would be gone.
  EXPECT_EQ(OpenOptions().write(true).create_new(true).create(true).truncate(true).open(P(f)).error().kind(),
            ErrorKind::AlreadyExists);

  {
    auto app = OpenOptions().append(true).open(P(f));
    ASSERT_TRUE(app.is_ok());
    ASSERT_TRUE(app.value().write_all(fs_support::B("ab")).is_ok());
  }
  EXPECT_EQ(get(f), "0123456789ab");
  { ASSERT_TRUE(OpenOptions().write(true).open(P(f)).value().write_all(fs_support::B("XY")).is_ok()); }
  // Without truncate or append, writing starts at offset 0 and overwrites in place: "XY" replaces
  // "01" and the rest stays.
  EXPECT_EQ(get(f), "XY23456789ab");
  { ASSERT_TRUE(OpenOptions().write(true).truncate(true).open(P(f)).is_ok()); }
  EXPECT_EQ(get(f), "");

  // Every descriptor is close-on-exec; custom flags keep their bits but not the access mode.
  auto ro = OpenOptions().read(true).custom_flags(O_WRONLY | O_NOATIME).open(P(f));
  if (ro.is_err()) ro = OpenOptions().read(true).custom_flags(O_WRONLY).open(P(f));  // O_NOATIME needs ownership
  ASSERT_TRUE(ro.is_ok()) << err_text(ro);
  // F_GETFL returns the access mode mixed with the status flags, so it is masked out; O_RDONLY
  // here shows that the O_WRONLY among the custom flags was dropped.
  int fl = ::fcntl(ro.value().as_raw_fd(), F_GETFL);
  EXPECT_EQ(fl & O_ACCMODE, O_RDONLY);
  // Close-on-exec belongs to the descriptor flags, which F_GETFD returns and F_GETFL does not.
  EXPECT_NE(::fcntl(ro.value().as_raw_fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(FsOpen, ModeOfCreatedFiles) {
  // The umask belongs to the whole process and varies between environments; a fixed 022 makes the
  // expected modes predictable.
  mode_t old = ::umask(022);
  std::string f = at("m");
  ASSERT_TRUE(OpenOptions().write(true).create(true).mode(0751).open(P(f)).is_ok());
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u & ~022u);
  ASSERT_TRUE(File::create(P(at("d"))).is_ok());
  ASSERT_EQ(::stat(at("d").c_str(), &st), 0);
  // Without an explicit mode the default is 0666, and 0666 without the 022 bits is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(old);
}

TEST_F(FsOpen, PermissionDeniedWithoutPrivileges) {
  std::string secret = at("secret");
  put(secret, "x");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // mkdtemp creates the directory with mode 0700. With 0755 another user can reach the file, so
  // the refusal comes from the file's own 0600 mode, while creating a new entry is still denied.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // The child can report only through its exit status, so each failed check returns its own
  // number; 99 comes from the helper when privileges could not be dropped.
  int status = fs_support::as_unprivileged_child([&] {
    auto r = File::open(P(secret));
    if (r.is_ok()) return 1;
    if (r.error().kind() != ErrorKind::PermissionDenied) return 2;
    // Creating needs write access to the directory.
    auto c = File::create(P(dir + "/new"));
    if (c.is_ok() || c.error().kind() != ErrorKind::PermissionDenied) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(FsOpenDebug, OptionsForm) {
  // The mode is printed in decimal: 438 is octal 0666.
  EXPECT_EQ(hesk_test::debug(OpenOptions().read(true)),
            "OpenOptions { read: true, write: false, append: false, truncate: false, create: false, "
            "create_new: false, custom_flags: 0, mode: 438 }");
}

}  // namespace
