// The system calls available_parallelism is made of, each timed alone on this machine, beside
// the peer's (the online processor list), and what reads through descriptors kept open would
// cost: the floor of a call that re-reads the control group every time.
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec * 1e9 + t.tv_nsec; }
#define N 20000
int main(void) {
  char buf[2048];
  double t;
  t = now(); for (int i = 0; i < N; i++) { int fd = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC); read(fd, buf, sizeof buf); close(fd); } printf("open+read+close /proc/self/cgroup  %6.0f ns\n", (now() - t) / N);
  t = now(); for (int i = 0; i < N; i++) { int fd = open("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", O_RDONLY | O_CLOEXEC); read(fd, buf, sizeof buf); close(fd); } printf("open+read+close cpu.cfs_quota_us   %6.0f ns\n", (now() - t) / N);
  t = now(); for (int i = 0; i < N; i++) { int fd = open("/sys/devices/system/cpu/online", O_RDONLY | O_CLOEXEC); read(fd, buf, sizeof buf); close(fd); } printf("open+read+close cpu/online (peer)  %6.0f ns\n", (now() - t) / N);
  struct stat st;
  t = now(); for (int i = 0; i < N; i++) stat("/sys/fs/cgroup/cpu/", &st); printf("stat /sys/fs/cgroup/cpu/           %6.0f ns\n", (now() - t) / N);
  cpu_set_t set;
  t = now(); for (int i = 0; i < N; i++) sched_getaffinity(0, sizeof set, &set); printf("sched_getaffinity                  %6.0f ns\n", (now() - t) / N);
  int a = open("/proc/self/cgroup", O_RDONLY | O_CLOEXEC), b = open("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", O_RDONLY | O_CLOEXEC);
  t = now(); for (int i = 0; i < N; i++) pread(a, buf, sizeof buf, 0); printf("pread kept /proc/self/cgroup       %6.0f ns\n", (now() - t) / N);
  t = now(); for (int i = 0; i < N; i++) pread(b, buf, sizeof buf, 0); printf("pread kept cpu.cfs_quota_us        %6.0f ns\n", (now() - t) / N);
  t = now(); for (int i = 0; i < N; i++) fstat(b, &st); printf("fstat kept fd                      %6.0f ns\n", (now() - t) / N);
  t = now(); for (int i = 0; i < N; i++) getpid(); printf("getpid                             %6.0f ns\n", (now() - t) / N);
  return 0;
}
