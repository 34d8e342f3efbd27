// The text check of reads into a string, shared by every reader.
#include "hesk/io/read.h"

namespace hesk::io::detail {

Result<usize> AppendGuard::finish(Result<usize>&& res) {
  if (!is_valid_utf8(Bytes(v_->data() + len_, v_->len() - len_))) {
    if (res.is_err()) return std::move(res);
    return keel::Err(static_error(errors::INVALID_UTF8));
  }
  len_ = v_->len();
  return std::move(res);
}

}  // namespace hesk::io::detail
