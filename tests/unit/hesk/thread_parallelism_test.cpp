// available_parallelism: cgroup quotas read from fixture trees that stand in for /proc and
// /sys, and the combination with the affinity mask and the online processors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <errno.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fs_support.h"
#include "hesk/thread/available_parallelism.h"

namespace {

namespace pd = hesk::sys::pal::unix::thread::parallelism_detail;
using fs_support::P;
using Files = std::vector<std::pair<std::string, std::string>>;  // path below the root, contents

// What quota returns when no limit applies. It differs from 0, which is a real limit of less than
// one processor.
constexpr keel::usize NONE = pd::UNKNOWN;
// These are paths as the library names them; quota_of puts them below the fixture root.
const std::string CPUACCT = "/sys/fs/cgroup/cpu,cpuacct";
const std::string V2 = "/sys/fs/cgroup";

class ThreadParallelism : public fs_support::TempDir {
 protected:
  // Builds a fresh tree from the table entry and asks quota to treat it as the file system root,
  // so the machine's own cgroups have no influence.
  keel::usize quota_of(const Files& files) {
    // The cases share one root, so files left by the case before could otherwise supply a limit
    // that this case does not have.
    std::filesystem::remove_all(dir + "/root");
    for (const auto& [path, text] : files) {
      // The strings are joined as text because path begins with '/'; joining with the filesystem
      // operator would throw away the root.
      std::string full = dir + "/root" + path;
      // For a path ending in '/', parent_path is that directory itself, so directory-only entries
      // are created here too.
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      // A path ending in '/' is a directory only.
      if (!path.empty() && path.back() == '/') continue;
      // The temporary stream is flushed and closed at the end of the statement, before quota reads
      // the file.
      std::ofstream(full) << text;
    }
    return pd::quota(P(dir + "/root"));
  }
};

// The expected value is quota divided by period, rounded down: 200000 / 100000 gives 2, 150000 /
// 100000 gives 1 and 50000 / 100000 gives 0. With nested groups the smallest result counts. In the
// nested v2 case "max" is passed over, the others give 6, 3 and 5, and the result is 3; the file
// in /sys/fs, which would give 1, lies above the mount and is not used.
TEST_F(ThreadParallelism, CgroupQuotas) {
  struct Case {
    const char* what;
    Files files;
    // NONE where the tree sets no usable limit, including malformed or unreadable files, which are
    // not reported as errors.
    keel::usize quota;
  };
  // In the mount table case the group is /outer/inner. The row with root /other does not contain
  // it, while the row with root /outer maps it to /mnt/cg/inner, where 400000 / 100000 gives 4,
  // less than the 9 at the mount itself. In "first existing mount only" the empty directory
  // cpu/grp already settles the choice, so the quota under cpu,cpuacct is not read. Where a v1
  // line and unified lines appear together, the v1 result 5 stands although the unified group
  // would give 1.
  const Case cases[] = {
      {"v2 limit over period", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cgroup.controllers", "cpu\n"},
                                {V2 + "/app/cpu.max", "200000 100000\n"}}, 2},
      {"v2 max is no limit", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cgroup.controllers", ""},
                              {V2 + "/app/cpu.max", "max 100000\n"}}, NONE},
      {"v2 below one cpu rounds to 0", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cgroup.controllers", ""},
                                        {V2 + "/app/cpu.max", "50000 100000\n"}}, 0},
      {"v2 nested: smallest up to the mount",
       {{"/proc/self/cgroup", "0::/a/b/c\n"}, {V2 + "/a/b/c/cgroup.controllers", ""},
        {V2 + "/a/b/c/cpu.max", "max 100000\n"}, {V2 + "/a/b/cpu.max", "600000 100000\n"},
        {V2 + "/a/cpu.max", "300000 100000\n"}, {V2 + "/cpu.max", "500000 100000\n"},
        {"/sys/fs/cpu.max", "100000 100000\n"}}, 3},
      {"v2 without cgroup.controllers", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cpu.max", "100000 100000\n"}}, NONE},
      {"v2 malformed cpu.max", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cgroup.controllers", ""},
                                {V2 + "/app/cpu.max", "200000\n"}, {V2 + "/cpu.max", "x 100000\n"}}, NONE},
      {"v2 zero period", {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/cgroup.controllers", ""},
                          {V2 + "/app/cpu.max", "200000 0\n"}}, NONE},
      {"v1 cpu,cpuacct", {{"/proc/self/cgroup", "4:cpu,cpuacct:/grp\n"}, {CPUACCT + "/grp/cpu.cfs_quota_us", "150000\n"},
                          {CPUACCT + "/grp/cpu.cfs_period_us", "100000\n"}}, 1},
      {"v1 nested and '+' accepted",
       {{"/proc/self/cgroup", "4:cpu:/a/b\n"}, {"/sys/fs/cgroup/cpu/a/b/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/a/b/cpu.cfs_period_us", "100000\n"}, {"/sys/fs/cgroup/cpu/a/cpu.cfs_quota_us", " +700000 \n"},
        {"/sys/fs/cgroup/cpu/a/cpu.cfs_period_us", "100000"}}, 7},
      {"v1 unlimited quota is ignored", {{"/proc/self/cgroup", "4:cpu:/grp\n"}, {"/sys/fs/cgroup/cpu/grp/cpu.cfs_quota_us", "-1\n"},
                                         {"/sys/fs/cgroup/cpu/grp/cpu.cfs_period_us", "100000\n"}}, NONE},
      {"v1 first existing mount only",
       {{"/proc/self/cgroup", "4:cpu:/grp\n"}, {"/sys/fs/cgroup/cpu/grp/", ""},
        {CPUACCT + "/grp/cpu.cfs_quota_us", "100000\n"}, {CPUACCT + "/grp/cpu.cfs_period_us", "100000\n"}}, NONE},
      {"v1 line wins over the unified hierarchy, before or after",
       {{"/proc/self/cgroup", "0::/u\n5:cpu,cpuacct:/grp\n0::/w\n"}, {V2 + "/u/cgroup.controllers", ""},
        {V2 + "/u/cpu.max", "100000 100000\n"}, {CPUACCT + "/grp/cpu.cfs_quota_us", "500000\n"},
        {CPUACCT + "/grp/cpu.cfs_period_us", "100000\n"}}, 5},
      {"v1 mount found in the mount table",
       {{"/proc/self/cgroup", "12:memory:/m\n4:cpu:/outer/inner\n"},
        {"/proc/self/mountinfo",
         "24 1 0:22 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
         "35 24 0:30 /other /mnt/x rw shared:9 - cgroup cgroup rw,cpu\n"
         "36 24 0:31 /outer /mnt/cg rw,nosuid shared:9 master:2 - cgroup cgroup rw,cpuacct,cpu\n"},
        {"/mnt/cg/inner/cpu.cfs_quota_us", "400000\n"}, {"/mnt/cg/inner/cpu.cfs_period_us", "100000\n"},
        {"/mnt/cg/cpu.cfs_quota_us", "900000\n"}, {"/mnt/cg/cpu.cfs_period_us", "100000\n"}}, 4},
      {"mount table with a short line", {{"/proc/self/cgroup", "4:cpu:/g\n"}, {"/proc/self/mountinfo", "36 24 0:31 /g /mnt/cg - cgroup\n"},
                                         {"/mnt/cg/cpu.cfs_quota_us", "100000\n"}, {"/mnt/cg/cpu.cfs_period_us", "100000\n"}}, NONE},
      {"mount table: type not cgroup, or no cpu option",
       {{"/proc/self/cgroup", "4:cpu:/g\n"},
        {"/proc/self/mountinfo", "36 24 0:31 / /mnt/a rw - cgroup2 cgroup rw,cpu\n36 24 0:31 / /mnt/b rw - cgroup cgroup rw,cpuset\n"},
        {"/mnt/a/g/cpu.cfs_quota_us", "100000\n"}, {"/mnt/a/g/cpu.cfs_period_us", "100000\n"},
        {"/mnt/b/g/cpu.cfs_quota_us", "100000\n"}, {"/mnt/b/g/cpu.cfs_period_us", "100000\n"}}, NONE},
      {"controller list must name cpu exactly",
       {{"/proc/self/cgroup", "4:cpuset,cpuacct:/grp\n"}, {CPUACCT + "/grp/cpu.cfs_quota_us", "100000\n"},
        {CPUACCT + "/grp/cpu.cfs_period_us", "100000\n"}}, NONE},
      {"unreadable /proc/self/cgroup (a directory)",
       {{"/proc/self/cgroup/", ""}, {"/sys/fs/cgroup/cgroup.controllers", ""}, {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, NONE},
      {"unreadable mount table (a directory)",
       {{"/proc/self/cgroup", "4:cpu:/g\n"}, {"/proc/self/mountinfo/", ""}}, NONE},
      {"no /proc/self/cgroup", {{"/sys/fs/cgroup/cgroup.controllers", ""}, {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}}, NONE},
      {"malformed membership lines",
       {{"/proc/self/cgroup", "garbage\n1:cpu\n\n2:\xff\xfe:/grp\n"}, {"/sys/fs/cgroup/cpu/grp/cpu.cfs_quota_us", "100000\n"},
        {"/sys/fs/cgroup/cpu/grp/cpu.cfs_period_us", "100000\n"}}, NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(quota_of(c.files), c.quota) << c.what;
}

TEST(ThreadParallelismCombine, SmallestLimitWins) {
  struct Case {
    // An affinity of 0 means that the mask gave no count, while a quota of 0 still counts as a
    // limit.
    keel::usize quota, affinity;
    long online;
    keel::usize expected;  // 0: the "not known" error
  };
  // The mask is preferred to the online count, so 3 beats 16; with no mask the online count of 8
  // is used. The quota then lowers the result, as 2 does against 8, but never below 1, so a quota
  // of 0 gives 1. With neither mask nor online processors the result is an error, even when a
  // quota is present.
  const Case cases[] = {
      {NONE, 3, 16, 3},  {2, 8, 8, 2},  {0, 8, 8, 1},   {NONE, 0, 8, 8},
      {2, 0, 8, 2},      {NONE, 0, 0, 0}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The online count is passed as a result because looking it up can itself fail, which is
    // tested after the loop.
    auto r = pd::combine(c.quota, c.affinity, keel::Ok(c.online));
    if (c.expected == 0) {
      ASSERT_TRUE(r.is_err());
      EXPECT_EQ(hesk_test::display(r.error()), "The number of hardware threads is not known for the target platform");
      EXPECT_EQ(r.error().kind(), hesk::io::ErrorKind::NotFound);
    } else {
      ASSERT_TRUE(r.is_ok()) << c.quota << " " << c.affinity << " " << c.online;
      EXPECT_EQ(r.value().get(), c.expected);
    }
  }
  // With no mask to fall back on, a failed lookup of the online processors is passed on with its
  // own error code, not replaced by the NotFound error above.
  auto failed = pd::combine(NONE, 0, keel::Err(hesk::io::Error::from_raw_os_error(EINVAL)));
  ASSERT_TRUE(failed.is_err());
  EXPECT_EQ(failed.error().raw_os_error(), keel::Option<keel::i32>(EINVAL));
}

// Quota and mask differ between machines, so only bounds can be checked here.
TEST(ThreadParallelismCombine, ThisMachine) {
  auto r = hesk::thread::available_parallelism();
  ASSERT_TRUE(r.is_ok());
  EXPECT_GE(r.value().get(), 1u);
  // Configured processors include those that are offline, which makes this an upper limit for both
  // the mask and the online count.
  EXPECT_LE(r.value().get(), keel::usize(sysconf(_SC_NPROCESSORS_CONF)));
}

}  // namespace
