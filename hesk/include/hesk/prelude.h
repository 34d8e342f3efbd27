// Everything a program usually wants, in one include: the entry macro, printing and
// formatting, owned strings and vectors, text helpers, files and paths, the environment,
// processes, networking, threads and locks, time, panics and backtraces. Also brings the
// everyday names into `hesk::prelude` (`using namespace hesk::prelude;`).
#pragma once

#include "alloc/collections/btree/map.h"
#include "alloc/collections/btree/set.h"
#include "alloc/fmt.h"
#include "alloc/slice.h"
#include "alloc/string.h"
#include "alloc/vec.h"
#include "hesk/backtrace.h"
#include "hesk/env.h"
#include "hesk/exception.h"
#include "hesk/fs.h"
#include "hesk/io/buffered/bufreader.h"
#include "hesk/io/buffered/bufwriter.h"
#include "hesk/io/error.h"
#include "hesk/io/print.h"
#include "hesk/io/stdio.h"
#include "hesk/io/util.h"
#include "hesk/main.h"
#include "hesk/net.h"
#include "hesk/os/unix/net.h"
#include "hesk/panic.h"
#include "hesk/path.h"
#include "hesk/process.h"
#include "hesk/sync/condvar.h"
#include "hesk/sync/mutex.h"
#include "hesk/sync/once_lock.h"
#include "hesk/sync/rwlock.h"
#include "hesk/thread/mod.h"
#include "hesk/time.h"
#include "keel/option.h"
#include "keel/panicking.h"
#include "keel/result.h"
#include "keel/str/iter.h"
#include "keel/num/parse.h"
#include "keel/str/parse.h"
#include "keel/str/search.h"
#include "keel/str/text.h"

namespace hesk::prelude {
using ::alloc::format;
using ::alloc::String;
using ::alloc::Vec;
using ::hesk::eprint;
using ::hesk::eprintln;
using ::hesk::print;
using ::hesk::println;
using ::keel::Err;
using ::keel::None;
using ::keel::Ok;
using ::keel::Option;
using ::keel::Result;
using ::keel::Some;
using ::keel::Str;
using ::keel::Unit;
using ::keel::usize;
}  // namespace hesk::prelude
