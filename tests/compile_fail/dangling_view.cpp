// A view stored from a temporary owner dangles: clang diagnoses each one where it is stored
// (warnings on by default, errors here). g++ 12 has no such analysis and compiles the file.
// flags: -Werror
// expect-clang: dangling_view.cpp:19:
// expect-clang: dangling_view.cpp:20:
// expect-clang: dangling_view.cpp:21:
// expect-clang: dangling_view.cpp:22:
// expect-clang: dangling_view.cpp:23:
// expect-clang: dangling_view.cpp:24:
// expect-clang: dangling_view.cpp:25:
// expect-clang: dangling_view.cpp:26:
// expect-clang: dangling_view.cpp:27:
// expect-clang: will be destroyed at the end of the full-expression
#include <string>

#include "hesk/prelude.h"

using namespace hesk::prelude;
Str text_of_format() { Str s = format<"{}">(1).as_str(); return s; }
Str text_of_sum() { Str s = String::from("ab") + "cd"; return s; }
Str text_of_std_string() { Str s = std::string("std"); return s; }
Bytes bytes_of_vec() { Bytes b = Vec<u8>::from_slice(Bytes("ab")).as_slice(); return b; }
Bytes bytes_of_string() { Bytes b = String::from("ab"); return b; }
Path path_of_buf() { Path p = PathBuf::from("/tmp").join("x"); return p; }
OsStr os_str_of_path_buf() { OsStr o = PathBuf::from("/tmp").as_os_str(); return o; }
CStr c_str_of_c_string() { CStr c = CString::new_("c").unwrap(); return c; }
Str text_of_cow() { Str s = CowStr::owned(String::from("cow")).as_str(); return s; }
