// The text forms of WriterPanicked.
#include "hesk/io/buffered/bufwriter.h"

#include "keel/fmt/num_fn.h"

namespace hesk::io::buffered::bufwriter {

keel::fmt::Result WriterPanicked::fmt_display(keel::fmt::Formatter& f) const {
  return f.write_str("BufWriter inner writer panicked, what data remains unwritten is not known");
}

keel::fmt::Result WriterPanicked::fmt_debug(keel::fmt::Formatter& f) const {
  usize len = buf_.len(), cap = buf_.capacity();
  keel::fmt::Formatter plain(f.sink().self, f.sink().vtable);
  if (f.alternate()) {
    if (f.write_str("WriterPanicked {\n    buffer: ").is_err()) return keel::fmt::ERR;
  } else if (f.write_str("WriterPanicked { buffer: ").is_err()) {
    return keel::fmt::ERR;
  }
  if (keel::fmt::num::display_usize(&len, &plain).is_err() || f.write_str("/").is_err() ||
      keel::fmt::num::display_usize(&cap, &plain).is_err())
    return keel::fmt::ERR;
  return f.write_str(f.alternate() ? keel::Str(",\n}") : keel::Str(" }"));
}

}  // namespace hesk::io::buffered::bufwriter
