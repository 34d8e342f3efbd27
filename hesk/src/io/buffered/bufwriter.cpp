// The text forms of WriterPanicked.
#include "hesk/io/buffered/bufwriter.h"

#include "keel/fmt/builders.h"
#include "keel/fmt/format.h"

namespace hesk::io::buffered::bufwriter {

keel::fmt::Result WriterPanicked::fmt_display(keel::fmt::Formatter& f) const {
  return f.write_str("BufWriter inner writer panicked, what data remains unwritten is not known");
}

namespace {
// The buffer field: "<length>/<capacity>".
struct Fill {
  // A buffer holding 10 bytes with room for 8192 prints as 10/8192, without quotes because it is
  // written directly and not as a string.
  usize len, cap;
  keel::fmt::Result fmt_debug(keel::fmt::Formatter& f) const { return keel::fmt::write_to<"{}/{}">(f, len, cap); }
};
}  // namespace

keel::fmt::Result WriterPanicked::fmt_debug(keel::fmt::Formatter& f) const {
  // Only the fill level is shown; the unwritten bytes themselves stay out of the output.
  return f.debug_struct_field1_finish("WriterPanicked", "buffer", keel::fmt::debug_value(Fill{buf_.len(), buf_.capacity()}));
}

}  // namespace hesk::io::buffered::bufwriter
