// Directories and single-call operations: listing, creation of whole trees (also by several
// threads at once), descriptor-based removal under a concurrent symlink swap, links,
// permissions, ownership, copy, and the exact errors of bad input.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hesk/fs.h"
#include "unit/hesk/fs_support.h"

using fs_support::err_text;
using fs_support::ok;
using fs_support::P;
using fs_support::S;
using hesk::io::ErrorKind;

namespace {

// Drives directory and path operations inside the fixture's temporary directory, with system calls
// and standard streams preparing the input and checking much of the outcome. The small helpers
// look at names with lstat, so a symbolic link is seen as itself and a dangling one still exists.
// Races are provoked with threads that are joined before anything is cleaned up or compared. Work
// that would change the whole process, such as a new root or dropped privileges, runs in a child
// that answers through its exit status.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened yields an empty string, so a missing file and an empty one look
// alike here; callers compare with known text.
std::string get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
std::string os(const hesk::ffi::OsStr& s) { return S(s.bytes); }
std::string os(const hesk::path::PathBuf& p) { return S(p.as_bytes()); }
bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}
// Returns 0 when lstat fails. An existing file has type bits set, so 0 cannot be mistaken for a
// real mode.
mode_t mode_of(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Removes `tree` while another thread keeps exchanging the names `a` and `b` (at most
// `swaps` times, so that a stuck removal cannot hang the test), from its first exchange on.
void remove_while_exchanging(const std::string& tree, const std::string& a, const std::string& b, int swaps) {
  std::atomic<bool> stop{false}, swapping{false};
  std::thread swapper([&] {
    for (int i = 0; i < swaps && !stop.load(std::memory_order_relaxed); ++i) {
      (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      swapping.store(true, std::memory_order_relaxed);
    }
    swapping = true;
  });
  while (!swapping.load()) {
  }
  (void)hesk::fs::remove_dir_all(P(tree));
  stop = true;
  swapper.join();
}

// On an unexpected success it records a failure and returns Other, so the error of a successful
// result is never read. No caller here expects Other, so its comparison fails as well.
template <class T>
ErrorKind kind(const hesk::io::Result<T>& r) {
  EXPECT_TRUE(r.is_err());
  return r.is_err() ? r.error().kind() : ErrorKind::Other;
}

// The type as (file, dir, symlink, fifo).
std::string type_bits(const hesk::fs::FileType& t) {
  // Each flag becomes one digit: a regular file is "1000", a directory "0100", a link "0010" and a
  // fifo "0001". Comparing the strings compares all four answers at once.
  return std::to_string(t.is_file()) + std::to_string(t.is_dir()) + std::to_string(t.is_symlink()) +
         std::to_string(t.is_fifo());
}

class FsDir : public fs_support::TempDir {};

TEST_F(FsDir, ListingGivesEveryEntryOnceWithItsTypeAndNeverTheDots) {
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
  put(at("file"), "12345");
  ASSERT_EQ(::symlink("sub", at("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);

  std::set<std::string> seen;
  hesk::fs::ReadDir rd = ok(hesk::fs::read_dir(P(dir)));
  // The listing prints as its path alone, with no type name around it.
  EXPECT_EQ(hesk_test::debug(rd), hesk_test::debug(P(dir)));
  for (auto& entry : rd) {
    ASSERT_TRUE(entry.is_ok()) << err_text(entry);
    const hesk::fs::DirEntry& e = entry.value();
    std::string name = os(e.file_name());
    EXPECT_EQ(os(e.file_name_ref()), name);
    // insert reports false for a name already in the set, which is how an entry listed twice is
    // caught.
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(os(e.path()), at(name));
    EXPECT_EQ(hesk_test::debug(e), "DirEntry(\"" + at(name) + "\")");
    hesk::fs::FileType t = ok(e.file_type());
    // The entry itself: the link is a link, not the directory it names.
    hesk::fs::Metadata m = ok(e.metadata());
    EXPECT_EQ(type_bits(m.file_type()), type_bits(t)) << name;
    struct stat st;
    ASSERT_EQ(::lstat(at(name).c_str(), &st), 0);
    // The number comes from the listing and must match lstat. The two agree because none of these
    // entries is a mount point.
    EXPECT_EQ(e.ino(), st.st_ino);
    if (name == "sub") EXPECT_TRUE(t.is_dir());
    if (name == "file") EXPECT_TRUE(t.is_file() && m.len() == 5);
    if (name == "link") EXPECT_TRUE(t.is_symlink());
    if (name == "fifo") EXPECT_TRUE(t.is_fifo());
  }
  // Comparing whole sets also catches "." and "..", which would be extra elements.
  EXPECT_EQ(seen, (std::set<std::string>{"sub", "file", "link", "fifo"}));
  // The end is for good.
  EXPECT_FALSE(rd.next().is_some());
}

// File systems that leave the entry type unknown: the type comes from the entry's own status.
TEST_F(FsDir, UnknownEntryTypeAsksTheFileSystem) {
  namespace imp = hesk::sys::pal::unix::fs;
  // The entries below are built by hand with DT_UNKNOWN, so file_type cannot answer from the entry
  // and has to look the name up in the directory.
  ASSERT_EQ(::mkdir(at("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("sub", at("link").c_str()), 0);
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  // The open stream and the directory's path sit in one shared object, and each hand-made entry
  // holds a clone of it.
  auto inner = hesk::thread::shared::Shared<imp::InnerReadDir>::make(imp::InnerReadDir{imp::Dir(d), hesk::path::PathBuf::from(P(dir))});
  auto entry = [&](const char* name) {
    // The length includes the terminating NUL, so the stored name can be handed to a system call
    // as it is.
    auto bytes = ::alloc::Vec<keel::u8>::from_slice(keel::Slice<const keel::u8>(reinterpret_cast<const keel::u8*>(name), strlen(name) + 1));
    return hesk::fs::DirEntry(imp::DirEntry(inner.clone(), static_cast<::alloc::Vec<keel::u8>&&>(bytes), 0, DT_UNKNOWN));
  };
  EXPECT_EQ(type_bits(ok(entry("sub").file_type())), type_bits(ok(hesk::fs::metadata(P(at("sub")))).file_type()));
  // The link leads to a directory, so following it would give the wrong type.
  EXPECT_TRUE(ok(entry("link").file_type()).is_symlink());
  // Building an entry for a name that does not exist succeeds; the error appears only when its
  // type is asked for.
  EXPECT_EQ(err_text(entry("gone").file_type()), "No such file or directory (os error 2)");
}

TEST_F(FsDir, EntriesOutliveTheirListingAndWorkOnAnotherThread) {
  put(at("a"), "x");
  keel::Option<hesk::fs::DirEntry> kept;
  {
    hesk::fs::ReadDir rd = ok(hesk::fs::read_dir(P(dir)));
    auto e = rd.next();
    ASSERT_TRUE(e.is_some());
    // Moves the entry out of the option, so it survives when the listing is destroyed at the end
    // of this block.
    kept = ok(static_cast<hesk::io::Result<hesk::fs::DirEntry>&&>(*e));
  }
  // The thread borrows kept by reference, which holds because it is joined within the same
  // statement.
  std::thread([&] {
    EXPECT_TRUE(ok(kept->metadata()).is_file());
    EXPECT_EQ(os(kept->path()), at("a"));
  }).join();
}

TEST_F(FsDir, CreateDirAllBuildsEveryLevelAndAcceptsWhatExists) {
  // An empty path has no level to create and counts as success.
  EXPECT_TRUE(hesk::fs::create_dir_all(P("")).is_ok());
  // The trailing slash must not be taken for a further, unnamed level.
  EXPECT_TRUE(hesk::fs::create_dir_all(P(at("a/b/c/"))).is_ok());
  EXPECT_TRUE(hesk::path::Path(P(at("a/b/c"))).is_dir());
  EXPECT_TRUE(hesk::fs::create_dir_all(P(at("a/b"))).is_ok());
  // A mode applies to every level created.
  EXPECT_TRUE(hesk::fs::DirBuilder().recursive(true).mode(0700).create(P(at("m/n"))).is_ok());
  // mkdir strips the umask bits from the mode; 0700 comes through unchanged as long as the umask
  // touches only group and others.
  EXPECT_EQ(mode_of(at("m")) & 0777, 0700u);
  EXPECT_EQ(mode_of(at("m/n")) & 0777, 0700u);
  EXPECT_EQ(hesk_test::debug(hesk::fs::DirBuilder()), "DirBuilder { mode: 0o000777 }");

  put(at("file"), "");
  // The parent exists but is a regular file. That must surface as an error and not be treated as a
  // missing level to create.
  auto under_file = hesk::fs::create_dir_all(P(at("file/x/y")));
  EXPECT_EQ(kind(under_file), ErrorKind::NotADirectory);
  // One level: an existing directory is an error here.
  EXPECT_EQ(kind(hesk::fs::create_dir(P(at("a")))), ErrorKind::AlreadyExists);
  // The single-level call does not make the missing parent "none".
  EXPECT_EQ(kind(hesk::fs::create_dir(P(at("none/x")))), ErrorKind::NotFound);
}

// Any thread may find that another has just made the level it was about to create, and that has to
// count as success. Seven levels and ten rounds give the race many chances.
TEST_F(FsDir, ConcurrentCreatorsOfOneTreeAllSucceed) {
  const std::string deep = at("t/u/v/w/x/y/z");
  for (int round = 0; round < 10; ++round) {
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&] {
        // Spinning on the flag lets the six threads start almost together, which thread creation
        // alone would not.
        while (!go.load()) {
        }
        if (hesk::fs::create_dir_all(P(deep)).is_err()) ++failures;
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << "round " << round;
    ASSERT_TRUE(hesk::path::Path(P(deep)).is_dir());
    // Each round must start without the tree, otherwise the creators would only find finished
    // directories.
    ASSERT_TRUE(hesk::fs::remove_dir_all(P(at("t"))).is_ok());
  }
}

TEST_F(FsDir, RemoveDirAllRemovesTheTreeButNothingALinkPointsTo) {
  // The canary directory lies beside the tree, so only a followed link could reach it.
  const std::string outside = at("outside");
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  put(outside + "/keep", "k");
  ASSERT_EQ(::mkdir(at("tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("tree/d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("tree/d/e").c_str(), 0755), 0);
  put(at("tree/f"), "f");
  put(at("tree/d/e/g"), "g");
  ASSERT_EQ(::symlink(outside.c_str(), at("tree/d/to_outside").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep").c_str(), at("tree/file_link").c_str()), 0);
  // Opening a fifo for reading waits for a writer, so a removal that opened every entry would hang
  // here.
  ASSERT_EQ(::mkfifo(at("tree/d/fifo").c_str(), 0644), 0);

  EXPECT_TRUE(hesk::fs::remove_dir_all(P(at("tree"))).is_ok());
  EXPECT_FALSE(exists(at("tree")));
  EXPECT_EQ(get(outside + "/keep"), "k");

  // A link at the top is removed itself.
  ASSERT_EQ(::symlink(outside.c_str(), at("top_link").c_str()), 0);
  EXPECT_TRUE(hesk::fs::remove_dir_all(P(at("top_link"))).is_ok());
  EXPECT_FALSE(exists(at("top_link")));
  EXPECT_EQ(get(outside + "/keep"), "k");

  EXPECT_EQ(kind(hesk::fs::remove_dir_all(P(at("missing")))), ErrorKind::NotFound);
  // A regular file is accepted inside a tree, as with tree/f above, but not as the starting path.
  EXPECT_EQ(kind(hesk::fs::remove_dir_all(P(outside + "/keep"))), ErrorKind::NotADirectory);
}

// A link to a directory named with a trailing slash, and names ending in "." or "..": the
// call fails before it removes anything, inside the tree or outside it.
TEST_F(FsDir, RemoveDirAllRefusesLinksWithASlashAndTheDotNames) {
  const std::string outside = at("outside");
  ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
  put(outside + "/keep", "k");
  ASSERT_EQ(::mkdir(at("tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(at("tree/sub").c_str(), 0755), 0);
  put(at("tree/sub/f"), "f");
  ASSERT_EQ(::symlink(outside.c_str(), at("link").c_str()), 0);
  const std::vector<std::pair<std::string, ErrorKind>> cases = {
      {at("link/"), ErrorKind::NotADirectory},    {at("link//"), ErrorKind::NotADirectory},
      {at("tree/."), ErrorKind::InvalidInput},    {at("tree/./"), ErrorKind::InvalidInput},
      {at("tree/sub/.."), ErrorKind::InvalidInput}, {at("tree/sub/../"), ErrorKind::InvalidInput},
      {at("link/."), ErrorKind::InvalidInput},
  };
  for (const auto& [path, k] : cases) {
    EXPECT_EQ(kind(hesk::fs::remove_dir_all(P(path))), k) << path;
    EXPECT_EQ(get(outside + "/keep"), "k") << path;
    EXPECT_EQ(get(at("tree/sub/f")), "f") << path;
    EXPECT_TRUE(exists(at("link"))) << path;
  }
  // A directory named with a trailing slash is removed as usual.
  EXPECT_TRUE(hesk::fs::remove_dir_all(P(at("tree/"))).is_ok());
  EXPECT_FALSE(exists(at("tree")));
}

// A chain far deeper than the descriptor limit, with a file at every level, goes entirely.
TEST_F(FsDir, RemoveDirAllOfATreeDeeperThanTheDescriptorLimit) {
  constexpr int DEPTH = 2000;
  const std::string root = at("deep");
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < DEPTH; ++i) {
    int f = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
    // Every hundredth level has a second subdirectory, listed before or after the chain.
    if (i % 100 == 0) ASSERT_EQ(::mkdirat(fd, i % 200 ? "a" : "z", 0755), 0);
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);

  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto r = hesk::fs::remove_dir_all(P(root));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(r.is_ok()) << err_text(r);
  EXPECT_FALSE(exists(root));
}

// A deep tree whose upper levels are closed on the way down and opened again through ".." on
// the way back, while another thread keeps exchanging its first directory with one in a
// canary directory outside: ".." of that directory then leads out of the tree, and nothing
// there may be removed.
TEST_F(FsDir, RemoveDirAllOfADeepTreeNeverLeavesItWhenADirectoryMovesOut) {
  const std::string outer = at("outer"), tree = at("tree"), slot = outer + "/slot";
  ASSERT_EQ(::mkdir(outer.c_str(), 0755), 0);
  for (int i = 0; i < 8; ++i) put(outer + "/c" + std::to_string(i), "alive");
  for (int run = 0; run < 20; ++run) {
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(slot.c_str(), 0755), 0);
    std::string level = tree + "/x";
    for (int i = 0; i < 40; ++i, level += "/d") {
      ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
      put(level + "/f", "x");
    }
    remove_while_exchanging(tree, tree + "/x", slot, 200000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(get(outer + "/c" + std::to_string(i)), "alive") << "run " << run;
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
    std::filesystem::remove_all(slot, ec);
  }
}

// Another thread keeps swapping a subdirectory for a symbolic link to a canary directory
// outside the tree (an atomic exchange of the two names) while the tree is removed: whatever
// the removal listed as a directory may be the link by the time it opens it. The canary
// must survive every run.
TEST_F(FsDir, RemoveDirAllNeverFollowsALinkSwappedInForASubdirectory) {
  const std::string canary = at("canary");
  ASSERT_EQ(::mkdir(canary.c_str(), 0755), 0);
  for (int i = 0; i < 8; ++i) put(canary + "/c" + std::to_string(i), "alive");
  const std::string tree = at("tree"), sub = tree + "/sub", other = at("other");

  for (int run = 0; run < 50; ++run) {
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    for (int i = 0; i < 8; ++i) put(sub + "/f" + std::to_string(i), "x");
    for (int i = 0; i < 8; ++i) put(tree + "/g" + std::to_string(i), "x");
    ASSERT_EQ(::symlink(canary.c_str(), other.c_str()), 0);
    remove_while_exchanging(tree, sub, other, 100000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(get(canary + "/c" + std::to_string(i)), "alive") << "run " << run;
    std::error_code ec;
    std::filesystem::remove_all(tree, ec);
    std::filesystem::remove_all(other, ec);
  }
}

TEST_F(FsDir, LinksRenamesPermissionsAndCanonicalPaths) {
  put(at("f"), "data");
  ASSERT_TRUE(hesk::fs::rename(P(at("f")), P(at("g"))).is_ok());
  EXPECT_FALSE(exists(at("f")));
  EXPECT_EQ(get(at("g")), "data");

  // The target is stored as the text "g" and is resolved relative to the link's directory, so
  // read_link returns it without a path.
  ASSERT_TRUE(hesk::fs::symlink(P("g"), P(at("sym"))).is_ok());
  EXPECT_EQ(os(ok(hesk::fs::read_link(P(at("sym"))))), "g");
  // A hard link to a symbolic link is another name of the link, not of its target.
  ASSERT_TRUE(hesk::fs::hard_link(P(at("sym")), P(at("hard"))).is_ok());
  EXPECT_TRUE(S_ISLNK(mode_of(at("hard"))));
  ASSERT_TRUE(hesk::fs::hard_link(P(at("g")), P(at("g2"))).is_ok());
  // The names g and g2 make 2. The earlier hard link is not counted, since it names the symbolic
  // link.
  EXPECT_EQ(ok(hesk::fs::metadata(P(at("g")))).nlink(), 2u);

  // Targets of 255, 256 and 257 bytes straddle the first buffer.
  for (size_t n : {255, 256, 257, 1000}) {
    std::string target(n, 't');
    std::string link = at("long" + std::to_string(n));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // readlink cuts a long target silently, so a completely filled buffer may mean a cut one. The
    // read has to be repeated with more room until some is left over.
    EXPECT_EQ(os(ok(hesk::fs::read_link(P(link)))), target);
  }

  ASSERT_TRUE(hesk::fs::set_permissions(P(at("g")), hesk::fs::Permissions::from_mode(0604)).is_ok());
  EXPECT_EQ(mode_of(at("g")) & 07777, 0604u);

  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  char real[PATH_MAX];
  // The temporary directory may itself be reached through a link, so the expected prefix is
  // resolved as well.
  ASSERT_NE(::realpath(dir.c_str(), real), nullptr);
  // "d" must exist for ".." to resolve through it; then sym leads to g.
  EXPECT_EQ(os(ok(hesk::fs::canonicalize(P(at("d/../sym"))))), std::string(real) + "/g");
  EXPECT_EQ(kind(hesk::fs::canonicalize(P(at("d/nothing")))), ErrorKind::NotFound);

  ASSERT_TRUE(hesk::fs::remove_file(P(at("g2"))).is_ok());
  ASSERT_TRUE(hesk::fs::remove_dir(P(at("d"))).is_ok());
  EXPECT_FALSE(exists(at("g2")) || exists(at("d")));
}

TEST_F(FsDir, OwnershipLeavesAbsentIdsUnchanged) {
  put(at("f"), "");
  ASSERT_EQ(::symlink("f", at("l").c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(at("f").c_str(), &before), 0);
  // With both ids absent nothing changes, so this works for an ordinary user and is tested before
  // the root check.
  EXPECT_TRUE(hesk::fs::chown(P(at("f")), keel::None, keel::None).is_ok());
  // The skip returns from the test, so everything after it runs as root only.
  if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  ASSERT_TRUE(hesk::fs::chown(P(at("f")), keel::Option<keel::u32>(1234), keel::None).is_ok());
  struct stat st;
  ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, before.st_gid);
  // lchown changes the link, not the file.
  ASSERT_TRUE(hesk::fs::lchown(P(at("l")), keel::None, keel::Option<keel::u32>(4321)).is_ok());
  ASSERT_EQ(::lstat(at("l").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4321u);
  ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, before.st_gid);
  hesk::fs::File f = ok(hesk::fs::File::open(P(at("f"))));
  // Works on the open descriptor and sets both ids at once, where the calls above set one and left
  // the other.
  ASSERT_TRUE(hesk::fs::fchown(f.as_fd(), keel::Option<keel::u32>(77), keel::Option<keel::u32>(78)).is_ok());
  ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 77u);
  EXPECT_EQ(st.st_gid, 78u);
}

TEST_F(FsDir, ChrootChangesWhatTheRootIs) {
  put(at("marker"), "");
  // A process cannot simply leave its new root again, so the call is made in a child.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = hesk::fs::chroot(P(dir));
    // Exit status 0 means passed. Without root the expected result is a refusal, and 1 means
    // anything else; with root, 2 means chroot failed and 3 that the marker is not at the new
    // root.
    if (::geteuid() != 0) _exit(r.is_err() && r.error().kind() == ErrorKind::PermissionDenied ? 0 : 1);
    if (r.is_err()) _exit(2);
    _exit(::access("/marker", F_OK) == 0 ? 0 : 3);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(FsDir, CopyTransfersContentAndPermissions) {
  // The distinct "end" after 300000 equal bytes shows a lost or cut tail, which the filler alone
  // would show only by its length.
  std::string data = std::string(300000, 'q') + "end";
  put(at("src"), data);
  ASSERT_EQ(::chmod(at("src").c_str(), 0751), 0);
  EXPECT_EQ(ok(hesk::fs::copy(P(at("src")), P(at("new")))), data.size());
  EXPECT_EQ(get(at("new")), data);
  EXPECT_EQ(mode_of(at("new")) & 07777, 0751u);

  // An existing, longer file is truncated and gets the source's permissions.
  put(at("old"), std::string(400000, 'o'));
  ASSERT_EQ(::chmod(at("old").c_str(), 0600), 0);
  EXPECT_EQ(ok(hesk::fs::copy(P(at("src")), P(at("old")))), data.size());
  EXPECT_EQ(get(at("old")), data);
  EXPECT_EQ(mode_of(at("old")) & 07777, 0751u);

  // Through a link to a regular file; into a device that keeps its own mode.
  ASSERT_EQ(::symlink("src", at("link").c_str()), 0);
  EXPECT_EQ(ok(hesk::fs::copy(P(at("link")), P(at("via_link")))), data.size());
  // Taken before the copy, because the check is that writing to the device does not give it the
  // source's 0751.
  mode_t null_mode = mode_of("/dev/null");
  EXPECT_EQ(ok(hesk::fs::copy(P(at("src")), P("/dev/null"))), data.size());
  EXPECT_EQ(mode_of("/dev/null"), null_mode);
  // A file whose reported size is 0 still has its whole content copied.
  std::string status = get("/proc/self/status");
  EXPECT_GT(ok(hesk::fs::copy(P("/proc/self/status"), P(at("status")))), 0u);
  // Only the first five bytes are compared, since the rest of this file can change between two
  // reads.
  EXPECT_EQ(get(at("status")).substr(0, 5), status.substr(0, 5));
  // An empty file.
  put(at("empty"), "");
  EXPECT_EQ(ok(hesk::fs::copy(P(at("empty")), P(at("empty2")))), 0u);
}

// The destination is the source under another name (itself, a symbolic link, a hard link, a
// path through a linked directory): refused before anything is truncated.
TEST_F(FsDir, CopyOntoItselfIsRefusedAndLeavesTheFile) {
  const std::string data(100000, 's');
  put(at("src"), data);
  ASSERT_EQ(::symlink("src", at("soft").c_str()), 0);
  ASSERT_EQ(::link(at("src").c_str(), at("hard").c_str()), 0);
  ASSERT_EQ(::symlink(".", at("here").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"src", "src"}, {"src", "soft"}, {"soft", "src"}, {"src", "hard"}, {"hard", "soft"}, {"src", "here/src"}};
  for (const auto& [from, to] : pairs) {
    auto r = hesk::fs::copy(P(at(from)), P(at(to)));
    EXPECT_EQ(kind(r), ErrorKind::InvalidInput) << from << " -> " << to;
    EXPECT_EQ(get(at("src")), data) << from << " -> " << to;
  }
}

// A FIFO without a writer is refused at once instead of waiting in open. Should the copy wait,
// a writer turns up after a few seconds so that the test fails instead of hanging.
TEST_F(FsDir, CopyFromAFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fd = -1;
    while (!done.load() && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fd >= 0) ::close(fd);
  });
  auto start = std::chrono::steady_clock::now();
  auto r = hesk::fs::copy(P(fifo), P(at("out")));
  auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  rescue.join();
  EXPECT_EQ(err_text(r), "the source path is neither a regular file nor a symlink to a regular file");
  EXPECT_LT(waited, std::chrono::seconds(2));
}

// A signal handler without SA_RESTART interrupts the kernel copy into a pipe whose reader
// pauses: the copy goes on and the count and the bytes stay exact.
TEST_F(FsDir, CopyGoesOnAfterASignalInterruptsTheKernel) {
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 131 % 251);
  put(at("src"), data);
  const std::string fifo = at("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);

  const pthread_t copier = ::pthread_self();
  std::string got;
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    // The pipe is full and the copy waits in the kernel while the signals come.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::pthread_kill(copier, SIGUSR1);
    }
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(fd);
  });
  auto r = hesk::fs::copy(P(at("src")), P(fifo));
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(r.is_ok()) << err_text(r);
  if (r.is_ok()) EXPECT_EQ(r.value(), data.size());
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";
}

// A file with holes stays sparse: the copy allocates no more blocks than the source, has the
// same length and bytes, and counts the holes as copied zeros. Holes at the start, between
// data and at the end.
TEST_F(FsDir, CopyKeepsTheHolesOfASparseFile) {
  constexpr off_t SIZE = off_t(16) << 20;
  const std::string src = at("sparse");
  int fd = ::open(src.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'd');
  for (off_t at_ : {off_t(1) << 20, off_t(10) << 20})
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), at_), ssize_t(block.size()));
  ASSERT_EQ(::ftruncate(fd, SIZE), 0);
  ::close(fd);
  struct stat s {};
  ASSERT_EQ(::stat(src.c_str(), &s), 0);
  if (s.st_blocks * 512 >= SIZE) GTEST_SKIP() << "no holes on this file system";

  // Also over an existing longer file, which loses its old content.
  put(at("old"), std::string(size_t(SIZE) + 5000, 'o'));
  for (const char* name : {"new", "old"}) {
    EXPECT_EQ(ok(hesk::fs::copy(P(src), P(at(name)))), uint64_t(SIZE)) << name;
    struct stat d {};
    ASSERT_EQ(::stat(at(name).c_str(), &d), 0);
    EXPECT_EQ(d.st_size, SIZE) << name;
    EXPECT_LE(d.st_blocks, s.st_blocks) << name;
    EXPECT_TRUE(get(at(name)) == get(src)) << name;
  }
}

// Bad input: the exact errors and kinds, and no system call for a name with a NUL byte.
TEST_F(FsDir, BadInputGivesTheExactErrors) {
  ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
  put(at("f"), "x");
  // The explicit length keeps the NUL; built from the literal alone, the string would stop after
  // "a".
  const std::string nul("a\0b", 3);
  const std::string nul_msg = "file name contained an unexpected NUL byte";
  // Turns each result into message and kind, or "<ok>", so that calls with different value types
  // fit into one table and an unexpected success shows up as a mismatch.
  auto text = [](const auto& r) {
    if (r.is_ok()) return std::string("<ok>");
    return hesk_test::display(r.error()) + " [" + hesk_test::debug(r.error().kind()) + "]";
  };
  const std::string enoent = "No such file or directory (os error 2) [NotFound]";
  const std::string nul_err = nul_msg + " [InvalidInput]";
  // Building the table makes the calls, in order and on the same directory. Each row relies on the
  // earlier ones having failed: "d" and "f" are still needed at the end, after attempts to remove
  // or rename them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text(hesk::fs::read_dir(P(at("missing")))), enoent},
      {text(hesk::fs::read_dir(P(at("f")))), "Not a directory (os error 20) [NotADirectory]"},
      {text(hesk::fs::read_dir(P(nul))), nul_err},
      {text(hesk::fs::create_dir(P(nul))), nul_err},
      {text(hesk::fs::create_dir_all(P(at(nul)))), nul_err},
      {text(hesk::fs::remove_file(P(at("d")))), "Is a directory (os error 21) [IsADirectory]"},
      {text(hesk::fs::remove_file(P(nul))), nul_err},
      {text(hesk::fs::remove_dir(P(at("f")))), "Not a directory (os error 20) [NotADirectory]"},
      {text(hesk::fs::remove_dir(P(at("missing")))), enoent},
      {text(hesk::fs::remove_dir_all(P(nul))), nul_err},
      {text(hesk::fs::rename(P(at("f")), P(nul))), nul_err},
      {text(hesk::fs::rename(P(nul), P(at("g")))), nul_err},
      {text(hesk::fs::rename(P(at("missing")), P(at("g")))), enoent},
      {text(hesk::fs::hard_link(P(at("f")), P(nul))), nul_err},
      {text(hesk::fs::symlink(P(nul), P(at("s")))), nul_err},
      {text(hesk::fs::read_link(P(at("f")))), "Invalid argument (os error 22) [InvalidInput]"},
      {text(hesk::fs::read_link(P(nul))), nul_err},
      {text(hesk::fs::canonicalize(P(nul))), nul_err},
      {text(hesk::fs::set_permissions(P(nul), hesk::fs::Permissions::from_mode(0644))), nul_err},
      {text(hesk::fs::set_permissions(P(at("missing")), hesk::fs::Permissions::from_mode(0644))), enoent},
      {text(hesk::fs::chown(P(nul), keel::None, keel::None)), nul_err},
      {text(hesk::fs::lchown(P(at("missing")), keel::None, keel::None)), enoent},
      {text(hesk::fs::chroot(P(nul))), nul_err},
      {text(hesk::fs::copy(P(at("d")), P(at("out")))),
       "the source path is neither a regular file nor a symlink to a regular file [InvalidInput]"},
      {text(hesk::fs::copy(P(at("missing")), P(at("out")))), enoent},
      {text(hesk::fs::copy(P(at("f")), P(at("d")))), "Is a directory (os error 21) [IsADirectory]"},
      {text(hesk::fs::copy(P(at("f")), P(nul))), nul_err},
      {text(hesk::fs::copy(P(nul), P(at("out")))), nul_err},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  // Nothing was created by the calls that failed.
  EXPECT_FALSE(exists(at("g")) || exists(at("s")) || exists(at("out")) || exists(at("a")));
}

TEST_F(FsDir, PermissionDeniedWithoutPrivileges) {
  ASSERT_EQ(::mkdir(at("locked").c_str(), 0), 0);
  put(at("secret"), "s");
  ASSERT_EQ(::chmod(at("secret").c_str(), 0), 0);
  // The child must be able to enter the outer directory, so that the refusals come from "locked"
  // and "secret" and not from the path to them.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // Root is not held back by mode bits, so these checks only mean something in a process without
  // privileges. The child returns the number of wrong answers, and 0 is a pass.
  int status = fs_support::as_unprivileged_child([&] {
    int bad = 0;
    // A call that succeeds is passed in as Other and so counts as wrong too.
    auto denied = [&](ErrorKind k) {
      if (k != ErrorKind::PermissionDenied) ++bad;
    };
    auto rd = hesk::fs::read_dir(P(at("locked")));
    denied(rd.is_err() ? rd.error().kind() : ErrorKind::Other);
    auto cp = hesk::fs::copy(P(at("secret")), P("/dev/null"));
    denied(cp.is_err() ? cp.error().kind() : ErrorKind::Other);
    auto mk = hesk::fs::create_dir_all(P(at("locked/x/y")));
    denied(mk.is_err() ? mk.error().kind() : ErrorKind::Other);
    auto rm = hesk::fs::remove_dir_all(P(at("locked")));
    denied(rm.is_err() ? rm.error().kind() : ErrorKind::Other);
    return bad;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
