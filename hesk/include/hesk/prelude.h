// Everything a program usually wants, in one include: the entry macro, printing and
// formatting, owned strings and vectors, text helpers, files and paths, the environment,
// processes, networking, threads and locks, time, panics and backtraces. Also brings the
// everyday names into `hesk::prelude` (`using namespace hesk::prelude;`).
#pragma once

#include "alloc/boxed.h"
#include "alloc/collections/btree/map.h"
#include "alloc/collections/btree/set.h"
#include "alloc/ffi/c_str.h"
#include "alloc/fmt.h"
#include "alloc/slice.h"
#include "alloc/str/case.h"
#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/backtrace.h"
#include "hesk/env.h"
#include "hesk/exception.h"
#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/copy.h"
#include "hesk/io/error.h"
#include "hesk/io/print.h"
#include "hesk/io/read.h"
#include "hesk/io/stdio.h"
#include "hesk/io/util.h"
#include "hesk/io/write.h"
#include "hesk/main.h"
#include "hesk/net.h"
#include "hesk/os/unix/net.h"
#include "hesk/panic.h"
#include "hesk/path.h"
#include "hesk/process.h"
#include "hesk/random.h"
#include "hesk/sync/barrier.h"
#include "hesk/sync/condvar.h"
#include "hesk/sync/lazy_lock.h"
#include "hesk/sync/mpmc/mod.h"
#include "hesk/sync/mpsc.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/once.h"
#include "hesk/sync/once_lock.h"
#include "hesk/sync/reentrant_lock.h"
#include "hesk/sync/rwlock.h"
#include "hesk/thread/available_parallelism.h"
#include "hesk/thread/local.h"
#include "hesk/thread/mod.h"
#include "hesk/time.h"
#include "keel/char/methods.h"
#include "keel/num/nonzero.h"
#include "keel/num/parse.h"
#include "keel/option.h"
#include "keel/panicking.h"
#include "keel/result.h"
#include "keel/slice/search.h"
#include "keel/slice/sort.h"
#include "keel/str/iter.h"
#include "keel/str/parse.h"
#include "keel/str/search.h"
#include "keel/str/text.h"
#include "keel/time.h"

namespace hesk::prelude {
// Integer aliases.
using ::keel::i128;
using ::keel::i16;
using ::keel::i32;
using ::keel::i64;
using ::keel::i8;
using ::keel::isize;
using ::keel::u128;
using ::keel::u16;
using ::keel::u32;
using ::keel::u64;
using ::keel::u8;
using ::keel::usize;
// Text, collections and results.
using ::alloc::Box;
using ::alloc::BoxStr;
using ::alloc::String;
using ::alloc::Vec;
using ::alloc::borrow::CowStr;
using ::alloc::collections::BTreeMap;
using ::alloc::collections::BTreeSet;
using ::alloc::ffi::CString;
using ::keel::Bytes;
using ::keel::Err;
using ::keel::None;
using ::keel::Ok;
using ::keel::Option;
using ::keel::Result;
using ::keel::Some;
using ::keel::Str;
using ::keel::Unit;
using ::keel::ffi::CStr;
using ::hesk::ffi::OsStr;
using ::hesk::ffi::OsString;
using ::hesk::path::Path;
using ::hesk::path::PathBuf;
// Formatting and printing.
using ::alloc::format;
using ::hesk::eprint;
using ::hesk::eprintln;
using ::hesk::print;
using ::hesk::println;
// Threads, locks and channels.
using ::hesk::sync::Barrier;
using ::hesk::sync::Condvar;
using ::hesk::sync::LazyLock;
using ::hesk::sync::Mutex;
using ::hesk::sync::Once;
using ::hesk::sync::OnceLock;
using ::hesk::sync::ReentrantLock;
using ::hesk::sync::RwLock;
using ::hesk::thread::available_parallelism;
// The channel modules: mpsc::channel<T>(), mpmc::sync_channel<T>(n). Other modules keep
// their full names (hesk::fs, hesk::io, ...), so that a program's own `path` or `process`
// does not collide with them.
namespace mpmc = ::hesk::sync::mpmc;
namespace mpsc = ::hesk::sync::mpsc;
// Time.
using ::hesk::time::Duration;
using ::hesk::time::Instant;
using ::hesk::time::SystemTime;
}  // namespace hesk::prelude
