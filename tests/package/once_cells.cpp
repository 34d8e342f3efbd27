// One-time cells holding values with destructors, in statics and locals: what a program built
// with either compiler instantiates. Prints "ok" when every value was made once and dropped.
#include "hesk/prelude.h"
#include "hesk/sync/lazy_lock.h"
#include "hesk/sync/once_lock.h"

using namespace hesk::prelude;

namespace {

int drops = 0;

struct Noted {
  String text;
  explicit Noted(Str s) : text(String::from(s)) {}
  Noted(Noted&& o) noexcept : text(std::move(o.text)) {}
  ~Noted() { drops += text.len() > 0; }
};

hesk::sync::OnceLock<String> NAME;
hesk::sync::LazyLock<String> GREETING([] { return String::from("hello"); });

int entry() {
  const String& name = NAME.get_or_init([] { return String::from("cells"); });
  {
    hesk::sync::OnceLock<Noted> local;
    (void)local.get_or_init([] { return Noted("made"); });
    hesk::sync::LazyLock<Noted> lazy([] { return Noted("lazy"); });
    if (lazy->text.as_str() != Str("lazy")) return 1;
    hesk::sync::LazyLock<Noted> untouched([] { return Noted("never"); });
  }
  if (drops != 2 || name.as_str() != Str("cells") || GREETING->as_str() != Str("hello")) return 1;
  hesk::println<"ok">();
  return 0;
}

}  // namespace

HESK_MAIN(entry)
