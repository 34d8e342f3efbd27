// The capture of a command's environment changes over the parent's environment, and their
// Debug form.
#include "hesk/sys/common/process.h"

#include "hesk/src/path/debug_with.h"
#include "hesk/sys/pal/unix/os.h"
#include "keel/fmt/format.h"

namespace hesk::sys::common::process {

void CommandEnv::set(OsStr key, OsStr value) {
  maybe_saw_path(key);
  (void)vars_.insert(OsString::from(key), Option<OsString>(OsString::from(value)));
}

void CommandEnv::remove(OsStr key) {
  maybe_saw_path(key);
  // After clear() nothing is inherited, so forgetting the entry is enough. Otherwise an empty
  // Option is stored as a removal mark, which capture() needs to take out the parent's variable.
  if (clear_) (void)vars_.remove(key);
  else (void)vars_.insert(OsString::from(key), Option<OsString>());
}

// Changes recorded earlier are discarded too; only those made after this call reach the child.
void CommandEnv::clear() {
  clear_ = true;
  vars_.clear();
}

CommandEnv::Vars CommandEnv::capture() const {
  Vars result;
  if (!clear_) {
    pal::unix::os::Env snapshot = pal::unix::os::env();
    while (Option<std::pair<OsString, OsString>> kv = snapshot.next())
      (void)result.insert(static_cast<OsString&&>(kv->first), static_cast<OsString&&>(kv->second));
  }
  // Changes go on top of the snapshot: a parent with A=1 and B=2, A set to 3 and B marked removed,
  // gives just A=3. Keys and values are cloned, so the command can be captured again.
  for (const auto& change : vars_) {
    if (change.second) (void)result.insert(change.first.clone(), change.second->clone());
    else (void)result.remove(change.first.as_os_str());
  }
  return result;
}

// None tells the caller that there is nothing to apply, and spares the copy of the parent's
// environment.
Option<CommandEnv::Vars> CommandEnv::capture_if_changed() const {
  if (is_unchanged()) return keel::None;
  return capture();
}

keel::fmt::Result CommandEnv::fmt_debug(keel::fmt::Formatter& f) const {
  auto vars = ::hesk::detail::debug_with([this](keel::fmt::Formatter& g) {
    keel::fmt::DebugMap m = g.debug_map();
    for (const auto& change : vars_) m.entry(keel::fmt::debug_value(change.first), keel::fmt::debug_value(change.second));
    return m.finish();
  });
  return f.debug_struct_field2_finish("CommandEnv", "clear", keel::fmt::debug_value(clear_), "vars",
                                      keel::fmt::debug_value(vars));
}

}  // namespace hesk::sys::common::process
