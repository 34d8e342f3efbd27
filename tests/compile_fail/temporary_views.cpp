// The other side of the lifetime annotations: a view of a temporary used within its own full
// expression, and views taken from views or named owners, compile warning-free on both
// compilers.
// flags: -Wall -Wextra -Werror
#include <string>
#include <string_view>

#include "hesk/prelude.h"

using namespace hesk::prelude;
usize text(Str s) { return s.len; }
usize bytes(Bytes b) { return b.len; }
usize path(Path p) { return p.as_bytes().len; }
usize c_str(CStr c) { return c.count_bytes(); }

usize uses() {
  usize n = text(format<"{}">(42).as_str()) + text(String::from("ab") + "cd") + text(std::string("std"));
  n += bytes(Vec<u8>::from_slice(Bytes("ab")).as_slice()) + bytes(String::from("x"));
  n += path(PathBuf::from("/tmp").join("x")) + c_str(CString::new_("c").unwrap());
  String owned = String::from("named");
  Str view = owned.as_str();
  Str from_view = view.sub(1, 3);
  std::string_view std_view = "std view";
  Str from_std_view = std_view;
  PathBuf buf = PathBuf::from("/a/b");
  Path parent = buf.as_path().parent().unwrap();
  Path of_literal = Path("/x").file_name().is_some() ? Path("/x") : Path("/y");
  return n + from_view.len + from_std_view.len + path(parent) + path(of_literal);
}
