// The tree an Itanium C++ name parses into, the arena that owns it, and the parser and
// printer entry points.
#pragma once

#include "demangle/demangle.h"
#include "keel/str/str.h"

namespace demangle::itanium::detail {

using keel::Str;
using keel::u32;
using keel::u8;
using keel::usize;

enum class Kind : u8 {
  // Names.
  Name,        // s
  Nested,      // a::b
  Template,    // a<list>
  AbiTag,      // a[abi:s]
  Ctor,        // s (the class's last name)
  Dtor,        // ~s
  Conversion,  // operator a
  Operator,    // "operator" s
  LiteralOp,   // operator"" a
  Lambda,      // {lambda(list)#num}
  Unnamed,     // {unnamed type#num}
  Local,       // a::b (a: the enclosing encoding)
  Special,     // s a ("vtable for " ...)
  CtorVtable,  // construction vtable for b-in-a
  Clone,       // a [clone s]
  Encoding,    // a: the name, b: the function type or null
  // Types.
  Builtin,        // s; num: the mangled letter(s) for literals
  Qualified,      // a with the cv-qualifiers in `quals`
  VendorQual,     // a s
  Pointer,        // a*
  LRef,           // a&
  RRef,           // a&&
  Function,       // a: result or null; list: parameters; quals, ref; b: its exceptions ("noexcept") or null
  Array,          // a: element; b: dimension (expression) or null with s: digits
  PtrMem,         // a: class, b: member type
  Vector,         // a: element; b or s: dimension
  Postfix,        // a s (_Complex, _Imaginary)
  PackExpansion,  // a...
  TemplateParam,  // num: index
  Decltype,       // decltype (a)
  ArgPack,        // list
  // Expressions.
  Literal,       // a: type, s: value, quals: 1 when negative
  FunctionParam,  // num (0: "this")
  Unary,         // s a
  Postfix_op,    // a s
  Binary,        // a s b
  Ternary,       // a ? b : c
  Call,          // a(list)
  NamedCast,     // s<a>(b)
  CCast,         // (a)list
  SizeofType,    // s (a)
  InitList,      // a{list}
  SizeofPack,    // sizeof...(a)
  ExprPack,      // a...
  Global,        // ::a
  Subscript,     // a[b]
  Text,          // s, printed as it is
};

// cv-qualifiers, in `Node::quals`.
constexpr u8 CONST = 1;
constexpr u8 VOLATILE = 2;
constexpr u8 RESTRICT = 4;
// Reference qualifiers of member functions, in `Node::ref`.
constexpr u8 REF_NONE = 0;
constexpr u8 REF_LVALUE = 1;
constexpr u8 REF_RVALUE = 2;

struct Node {
  Kind kind;
  u8 quals;
  u8 ref;
  u32 num;
  u32 count;
  Str s;
  Node* a;
  Node* b;
  Node* c;
  Node** list;
  // The printer's: for a template parameter, the template scope it was first printed in under a
  // reference, and the pass that recorded it.
  mutable const void* scope;
  mutable u32 scope_pass;
};

// Owns every node of one parse; freed as a whole.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
  // Zeroed, aligned storage; null when the heap is exhausted.
  void* alloc(usize n);

 private:
  struct Block;
  Block* head_ = nullptr;
};

// Parses `name` ("_Z" + encoding + clone suffixes). Null when it is not a valid name, nests
// deeper than the parser allows, or the heap fails.
Node* parse(Arena& arena, Str name);
// Parses a type's encoding alone (what type information holds: "i", "St13runtime_error").
Node* parse_type(Arena& arena, Str name);

// Prints a parsed name. With a null `out` only measures: returns false when the text would
// exceed `limit` bytes or printing needs too deep a recursion or too many steps. With a sink,
// writes the text and returns false on a failed write.
// `pass` tells apart the records one print leaves in the tree from those of an earlier one;
// the printer's own records go to `arena`.
bool print(Arena& arena, const Node* root, const keel::fmt::Sink* out, usize limit, u32 pass, usize* len);

}  // namespace demangle::itanium::detail
