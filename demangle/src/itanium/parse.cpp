// The parser of Itanium C++ names: a recursive descent over the mangling grammar that builds
// the tree and keeps the substitution table. Template parameters stay unresolved here; the
// printer resolves them in the context they are printed in.
#include <stdlib.h>
#include <string.h>

#include "demangle/src/itanium/ast.h"
#include "demangle/src/schemes.h"

namespace demangle::itanium::detail {

namespace {

// The deepest the parser recurses (each level costs a stack frame of at most about 100
// bytes): about five levels per nested template argument list, so some 200 of them.
constexpr usize MAX_DEPTH = 1024;

// A growable array of node pointers on the heap.
class NodeList {
 public:
  NodeList() = default;
  // The destructor frees items_, so a copied list would free the same array twice.
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  ~NodeList() { ::free(items_); }
  // Capacity starts at 16 and doubles, so the 17th push grows it to 32. When realloc fails, the
  // old array stays in items_ for the destructor to free, and the false result makes the caller
  // fail its parse.
  bool push(Node* n) {
    if (len_ == cap_) {
      usize cap = cap_ ? cap_ * 2 : 16;
      auto* p = static_cast<Node**>(::realloc(items_, cap * sizeof(Node*)));
      if (!p) return false;
      items_ = p;
      cap_ = cap;
    }
    items_[len_++] = n;
    return true;
  }
  usize len() const { return len_; }
  Node* operator[](usize i) const { return items_[i]; }
  Node** data() const { return items_; }

 private:
  Node** items_ = nullptr;
  usize len_ = 0;
  usize cap_ = 0;
};

// `code` holds the two letters and the terminating null of the literal; find_operator compares
// just the letters.
struct OperatorInfo {
  char code[3];
  u8 arity;
  const char* text;
};

// Operator codes: their arity in expressions and their text ("operator" + text in names).
constexpr OperatorInfo OPERATORS[] = {
    {"aN", 2, "&="},      {"aS", 2, "="},      {"aa", 2, "&&"},     {"ad", 1, "&"},       {"an", 2, "&"},
    {"at", 1, "alignof "}, {"aw", 1, "co_await "}, {"az", 1, "alignof "}, {"cc", 2, "const_cast"},
    {"cl", 2, "()"},      {"cm", 2, ","},      {"co", 1, "~"},      {"dV", 2, "/="},      {"da", 1, "delete[] "},
    {"dc", 2, "dynamic_cast"}, {"de", 1, "*"},  {"dl", 1, "delete "}, {"ds", 2, ".*"},    {"dt", 2, "."},
    {"dv", 2, "/"},       {"eO", 2, "^="},     {"eo", 2, "^"},      {"eq", 2, "=="},      {"ge", 2, ">="},
    {"gt", 2, ">"},       {"ix", 2, "[]"},     {"lS", 2, "<<="},    {"le", 2, "<="},      {"ls", 2, "<<"},
    {"lt", 2, "<"},       {"mI", 2, "-="},     {"mL", 2, "*="},     {"mi", 2, "-"},       {"ml", 2, "*"},
    {"mm", 1, "--"},      {"na", 3, "new[]"},  {"ne", 2, "!="},     {"ng", 1, "-"},       {"nt", 1, "!"},
    {"nw", 3, "new"},     {"oR", 2, "|="},     {"oo", 2, "||"},     {"or", 2, "|"},       {"pL", 2, "+="},
    {"pl", 2, "+"},       {"pm", 2, "->*"},    {"pp", 1, "++"},     {"ps", 1, "+"},       {"pt", 2, "->"},
    {"qu", 3, "?"},       {"rM", 2, "%="},     {"rS", 2, ">>="},    {"rc", 2, "reinterpret_cast"},
    {"rm", 2, "%"},       {"rs", 2, ">>"},     {"sc", 2, "static_cast"}, {"ss", 2, "<=>"}, {"st", 1, "sizeof "},
    {"sz", 1, "sizeof "}, {"tr", 0, "throw"},  {"tw", 1, "throw "},
};

// A linear scan. Null means the two letters are no operator, which operator_name() and
// expression() turn into a failed parse.
const OperatorInfo* find_operator(char c0, char c1) {
  for (const OperatorInfo& op : OPERATORS)
    if (op.code[0] == c0 && op.code[1] == c1) return &op;
  return nullptr;
}

struct Builtin {
  char code;
  const char* text;
};

// type() tries these letters before its own switch, so a letter added here hides a case of the
// same letter there. Matches also stay out of the substitution table.
constexpr Builtin BUILTINS[] = {
    {'v', "void"},          {'w', "wchar_t"},        {'b', "bool"},
    {'c', "char"},          {'a', "signed char"},    {'h', "unsigned char"},
    {'s', "short"},         {'t', "unsigned short"}, {'i', "int"},
    {'j', "unsigned int"},  {'l', "long"},           {'m', "unsigned long"},
    {'x', "long long"},     {'y', "unsigned long long"}, {'n', "__int128"},
    {'o', "unsigned __int128"}, {'f', "float"},      {'d', "double"},
    {'e', "long double"},   {'g', "__float128"},     {'z', "..."},
};

// The builtin types written "D" + letter.
constexpr Builtin D_BUILTINS[] = {
    {'n', "decltype(nullptr)"}, {'a', "auto"},      {'c', "decltype(auto)"}, {'i', "char32_t"},
    {'s', "char16_t"},          {'u', "char8_t"},   {'f', "decimal32"},      {'d', "decimal64"},
    {'e', "decimal128"},        {'h', "half"},
};

// The standard abbreviations: their short text, the text before a constructor or destructor
// (which names the class by its template), and the class's last name.
struct StdAbbreviation {
  char code;
  const char* simple;
  const char* full;
  const char* last;
};

// "Ss" alone prints as std::string. In a nested name such as "NSsC1E..." the constructor follows
// directly, so `full` is used for the class and `last`, "basic_string", becomes the constructor's
// name. There is no row for 't', because the callers of substitution() handle "St" themselves.
constexpr StdAbbreviation STD_ABBREVIATIONS[] = {
    {'a', "std::allocator", "std::allocator", "allocator"},
    {'b', "std::basic_string", "std::basic_string", "basic_string"},
    {'s', "std::string", "std::basic_string<char, std::char_traits<char>, std::allocator<char> >", "basic_string"},
    {'i', "std::istream", "std::basic_istream<char, std::char_traits<char> >", "basic_istream"},
    {'o', "std::ostream", "std::basic_ostream<char, std::char_traits<char> >", "basic_ostream"},
    {'d', "std::iostream", "std::basic_iostream<char, std::char_traits<char> >", "basic_iostream"},
};

using ::demangle::detail::is_digit;
using ::demangle::detail::is_upper;
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Holds the state of one parse: the methods read at pos_, step over what they accept and return a
// node, or null on a bad encoding or a failed allocation. Null travels up through the callers, and
// there is no retry of another reading, except for the short rewind in the member pointer case of
// type(). A Parser therefore serves one name. The nodes live in the arena and outlast it.
class Parser {
 public:
  // The names in the tree are slices of `s`, so the input text must live as long as the tree is
  // used.
  Parser(Arena& arena, Str s) : arena_(arena), s_(s) {}

  // Reads "_Z" and the encoding, then wraps the result in one Clone node for each suffix.
  Node* symbol() {
    if (!eat('_') || !eat('Z')) return nullptr;
    Node* n = encoding();
    if (!n) return nullptr;
    // One suffix is a dot, a word and the dotted numbers after it. ".isra.0.cold" gives two nodes:
    // ".isra.0" first, then ".cold" around it.
    while (peek() == '.' && (is_lower(peek(1)) || is_digit(peek(1)) || peek(1) == '_')) {
      usize start = pos_;
      pos_ += 2;
      while (is_lower(peek()) || is_digit(peek()) || peek() == '_') ++pos_;
      while (peek() == '.' && is_digit(peek(1))) {
        pos_ += 2;
        while (is_digit(peek())) ++pos_;
      }
      Node* c = make(Kind::Clone);
      if (!c) return nullptr;
      c->a = n;
      c->s = s_.sub(start, pos_);
      n = c;
    }
    // encoding() also stops at an 'E' or a '.', so leftover text is possible here and makes the
    // whole name invalid.
    if (pos_ != s_.len) return nullptr;
    return n;
  }

  // A type's encoding alone, as type information names it ("i", "St13runtime_error").
  Node* type_name() {
    Node* n = type();
    if (!n || pos_ != s_.len) return nullptr;
    return n;
  }

 private:
  // Counts one level of recursion for its scope; `ok` is false past the limit.
  struct Depth {
    // The increment happens even when the limit is passed, and the destructor undoes it in that
    // case too, so depth_ stays balanced on early returns.
    explicit Depth(Parser& p) : p_(p), ok(++p.depth_ <= MAX_DEPTH) {}
    ~Depth() { --p_.depth_; }
    Parser& p_;
    bool ok;
  };

  // Reads as '\0' past the end, so callers can look ahead without checking bounds. List loops that
  // wait for an 'E' end on cut-off input because the element parser rejects '\0'.
  char peek(usize ahead = 0) const { return pos_ + ahead < s_.len ? s_[pos_ + ahead] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // Loops that skip arbitrary bytes need this besides peek(): past the end peek() keeps returning
  // '\0', and a wait for 'E' alone would not stop. The test is >= because pos_ can be moved beyond
  // the end.
  bool at_end() const { return pos_ >= s_.len; }

  // Relies on the arena's zeroed storage: children, list, count and qualifiers start as null or 0,
  // and callers set just what differs.
  Node* make(Kind k) {
    auto* n = static_cast<Node*>(arena_.alloc(sizeof(Node)));
    if (n) n->kind = k;
    return n;
  }
  Node* make_text(Kind k, Str s) {
    Node* n = make(k);
    if (n) n->s = s;
    return n;
  }
  // A node over one or two children; null when a child is (a failed parse).
  Node* make1(Kind k, Node* a) {
    if (!a) return nullptr;
    Node* n = make(k);
    if (n) n->a = a;
    return n;
  }
  // C++ does not fix the order in which arguments are evaluated, so no caller passes two calls
  // that both move pos_; a second operand is parsed in a statement of its own.
  Node* make2(Kind k, Node* a, Node* b) {
    Node* n = b ? make1(k, a) : nullptr;
    if (n) n->b = b;
    return n;
  }
  // Copies a list into the arena; false when the heap fails.
  bool set_list(Node* n, const NodeList& l) {
    // An empty list is valid, as in the template arguments "IE"; list and count keep their zeroes.
    // Otherwise the copy is needed because the NodeList frees its array when the caller returns.
    if (l.len() == 0) return true;
    auto* items = static_cast<Node**>(arena_.alloc(l.len() * sizeof(Node*)));
    if (!items) return false;
    ::memcpy(items, l.data(), l.len() * sizeof(Node*));
    n->list = items;
    n->count = static_cast<u32>(l.len());
    return true;
  }
  // The order of pushes is the numbering that "S_", "S0_", "S1_" refer to, so one entry too many
  // or too few shifts the later references. A null node fails here, which lets callers pass on a
  // parse result unchecked.
  bool add_sub(Node* n) { return n && subs_.push(n); }

  // <number> ::= [n] <decimal>; false when absent or too large.
  bool number(u32* value, bool* negative = nullptr) {
    // A caller that passes no `negative` does not accept a sign, so a leading 'n' fails the parse
    // there.
    bool neg = eat('n');
    if (negative) *negative = neg;
    else if (neg) return false;
    if (!is_digit(peek())) return false;
    u32 v = 0;
    while (is_digit(peek())) {
      // Checked before the multiplication: the largest value that can result is 100000000 * 10 + 9
      // = 1000000009, which fits in a u32 and leaves room for the small amounts callers add.
      if (v > 100000000) return false;
      v = v * 10 + u32(peek() - '0');
      ++pos_;
    }
    *value = v;
    return true;
  }

  // [<digits>] _ : 0 for "_", n + 1 for digits; `base` 10 or 36 (upper-case letters).
  bool seq_id(u32* value, bool base36) {
    // For base 36, "_" gives 0, "0_" gives 1, "Z_" gives 36 and "10_" gives 1 * 36 + 0 + 1 = 37.
    if (eat('_')) {
      *value = 0;
      return true;
    }
    u32 v = 0;
    bool any = false;
    for (;;) {
      char c = peek();
      u32 d;
      if (is_digit(c)) d = u32(c - '0');
      else if (base36 && is_upper(c)) d = u32(c - 'A' + 10);
      else break;
      // At most 10000000 * 36 + 35 = 360000035 can result, so v cannot overflow.
      if (v > 10000000) return false;
      v = v * (base36 ? 36 : 10) + d;
      any = true;
      ++pos_;
    }
    if (!any || !eat('_')) return false;
    *value = v + 1;
    return true;
  }

  // A decimal length and that many bytes: "3foo" is foo. The bytes themselves are not checked.
  Node* source_name() {
    u32 len;
    // number() has succeeded when the subtraction runs, so pos_ is within the text and s_.len -
    // pos_ cannot wrap.
    if (!number(&len) || len == 0 || len > s_.len - pos_) return nullptr;
    Str id = s_.sub(pos_, pos_ + len);
    pos_ += len;
    // Remembered for a constructor or destructor that may follow. Template arguments parsed in
    // between overwrite it, which is why nested_name() calls class_name() before the next part.
    last_name_ = id;
    // The length test comes first because id[8] and id[9] are read. "_GLOBAL__N_1" matches with
    // '_' and 'N' at those places.
    if (id.len >= 10 && id.starts_with("_GLOBAL_") && (id[8] == '.' || id[8] == '_' || id[8] == '$') && id[9] == 'N')
      return make_text(Kind::Name, "(anonymous namespace)");
    return make_text(Kind::Name, id);
  }

  // "3fooB5cxx11" gives foo with the tag cxx11, and several tags nest outwards. The tag is read
  // with number() and not source_name(), which would put the tag's text in last_name_ and misname
  // a later constructor.
  Node* abi_tags(Node* n) {
    while (n && peek() == 'B') {
      ++pos_;
      u32 len;
      if (!number(&len) || len == 0 || len > s_.len - pos_) return nullptr;
      Node* t = make1(Kind::AbiTag, n);
      if (!t) return nullptr;
      t->s = s_.sub(pos_, pos_ + len);
      pos_ += len;
      n = t;
    }
    return n;
  }

  // _ is the first, <number> _ the number + 2nd.
  bool closure_number(u32* n) {
    // "_" gives 1, "0_" gives 2 and "1_" gives 3.
    if (eat('_')) {
      *n = 1;
      return true;
    }
    u32 v;
    if (!number(&v) || !eat('_')) return false;
    *n = v + 2;
    return true;
  }

  // The first letter alone picks the form, so the branches do not compete. "DT" and "Dt" are
  // decltypes, which nested_name() takes out before it calls this.
  Node* unqualified_name() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    char c = peek();
    Node* n = nullptr;
    if (is_digit(c)) {
      n = source_name();
    } else if (is_lower(c)) {
      n = operator_name();
    } else if (c == 'C' || c == 'D') {
      n = ctor_dtor_name();
    } else if (c == 'U') {
      n = unnamed_type_name();
    } else if (c == 'L') {
      // The 'L' prefix leaves no mark in the tree; the name reads like a plain source name, and a
      // discriminator after it is skipped.
      ++pos_;
      n = source_name();
      if (n && !discriminator()) return nullptr;
    } else {
      return nullptr;
    }
    return abi_tags(n);
  }

  Node* operator_name() {
    char c0 = peek(), c1 = peek(1);
    if (c0 == 'c' && c1 == 'v') {
      pos_ += 2;
      // While the flag is up, type() leaves an 'I' after a template parameter unread. In "cvT_IiE"
      // the arguments belong to the conversion operator, not to T_. The old value is put back
      // because a conversion can occur inside the type of another.
      bool was = in_conversion_;
      in_conversion_ = true;
      Node* t = type();
      in_conversion_ = was;
      return make1(Kind::Conversion, t);
    }
    if (c0 == 'l' && c1 == 'i') {
      pos_ += 2;
      return make1(Kind::LiteralOp, source_name());
    }
    // A vendor operator: the digit after 'v' is skipped, and the name is kept in `a`, where the
    // table's operators have their text in `s`.
    if (c0 == 'v' && is_digit(c1)) {
      pos_ += 2;
      Node* name = source_name();
      if (!name) return nullptr;
      Node* op = make(Kind::Operator);
      if (op) op->a = name;
      return op;
    }
    const OperatorInfo* op = find_operator(c0, c1);
    if (!op) return nullptr;
    pos_ += 2;
    return make_text(Kind::Operator, Str::from_cstr(op->text));
  }

  Node* ctor_dtor_name() {
    char c0 = peek(), c1 = peek(1);
    // A constructor or destructor names its class; without one before it there is none.
    if (last_name_.len == 0) return nullptr;
    if (c0 == 'C') {
      if (c1 == 'I') {
        // Inheriting constructor: "CI1" or "CI2" and the base class, which prints nowhere.
        char k = peek(2);
        if (k < '1' || k > '5') return nullptr;
        pos_ += 3;
        // The base class must still be parsed: that moves pos_ past it and enters its parts in the
        // substitution table, which later references count on.
        if (!type()) return nullptr;
      } else if (c1 >= '1' && c1 <= '5') {
        pos_ += 2;
      } else {
        return nullptr;
      }
      // The variant digit is dropped, so "C1" and "C2" give the same node.
      return make_text(Kind::Ctor, last_name_);
    }
    if (c1 == '0' || c1 == '1' || c1 == '2' || c1 == '4' || c1 == '5') {
      pos_ += 2;
      return make_text(Kind::Dtor, last_name_);
    }
    return nullptr;
  }

  // "Ut_" is the unnamed type #1. "UlvE0_" is the lambda #2, with a parameter list of one void.
  Node* unnamed_type_name() {
    if (peek(1) == 't') {
      pos_ += 2;
      u32 n;
      if (!closure_number(&n)) return nullptr;
      Node* u = make(Kind::Unnamed);
      if (u) u->num = n;
      return u;
    }
    if (peek(1) == 'l') {
      pos_ += 2;
      NodeList params;
      while (peek() != 'E') {
        Node* t = type();
        if (!t || !params.push(t)) return nullptr;
      }
      ++pos_;
      u32 n;
      if (!closure_number(&n)) return nullptr;
      Node* l = make(Kind::Lambda);
      if (!l || !set_list(l, params)) return nullptr;
      l->num = n;
      return l;
    }
    return nullptr;
  }

  // After a local entity, prints nowhere: "_" and digits, or "__", digits and "_" when there are
  // two or more digits; digits may be absent.
  bool discriminator() {
    // A missing discriminator is fine. "_3" ends after its digit, while "__12_" must have its
    // closing underscore because 12 >= 10.
    if (!eat('_')) return true;
    bool two = eat('_');
    u32 v = 0;
    if (is_digit(peek()) && !number(&v)) return false;
    if (two && v >= 10) return eat('_');
    return true;
  }

  // `prefix`: the substitution begins a nested name, where a constructor or destructor may
  // follow it.
  Node* substitution(bool prefix = false) {
    // At 'S'.
    ++pos_;
    char c = peek();
    if (is_lower(c)) {
      for (const StdAbbreviation& a : STD_ABBREVIATIONS) {
        if (a.code != c) continue;
        ++pos_;
        // The long form is chosen when the next letter starts a constructor or destructor. 'C' and
        // 'D' are enough to look at, and other names after the abbreviation keep the short form.
        bool full = prefix && (peek() == 'C' || peek() == 'D');
        Node* n = make_text(Kind::Name, Str::from_cstr(full ? a.full : a.simple));
        // Such a Name carries the class's last name in `b`; class_name() prefers it to the printed
        // text in `s`.
        if (n) n->b = make_text(Kind::Name, Str::from_cstr(a.last));
        return n && n->b ? n : nullptr;
      }
      return nullptr;
    }
    u32 id;
    // A reference can point just to entries already in the table; one that runs ahead is invalid.
    if (!seq_id(&id, true) || id >= subs_.len()) return nullptr;
    // The node is shared, not copied, so one node can have several parents and a short name can
    // print as a very long text. Nothing may change a node once it is in subs_.
    return subs_[id];
  }

  // "T_" is parameter 0, "T0_" is 1. The index is kept as it is, without a check that such an
  // argument exists.
  Node* template_param() {
    // At 'T'.
    ++pos_;
    u32 id;
    if (!seq_id(&id, false)) return nullptr;
    Node* n = make(Kind::TemplateParam);
    if (n) n->num = id;
    return n;
  }

  // The result is an ArgPack that with_args() takes the list from. "IE", without arguments, is
  // accepted.
  Node* template_args() {
    Depth d(*this);
    if (!d.ok || !eat('I')) return nullptr;
    NodeList args;
    while (!eat('E')) {
      Node* a = template_arg();
      if (!a || !args.push(a)) return nullptr;
    }
    Node* n = make(Kind::ArgPack);
    if (!n || !set_list(n, args)) return nullptr;
    return n;
  }

  // Apart from the three letters below, an argument is a type; type() has no case for 'X', 'L' or
  // 'J', so the choice is unambiguous.
  Node* template_arg() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    switch (peek()) {
      case 'X': {
        ++pos_;
        Node* e = expression();
        if (!e || !eat('E')) return nullptr;
        return e;
      }
      case 'L':
        return expr_primary();
      case 'J': {
        ++pos_;
        NodeList args;
        while (!eat('E')) {
          Node* a = template_arg();
          if (!a || !args.push(a)) return nullptr;
        }
        // A pack stays one argument with a list of its own, so the indices behind it do not shift:
        // "IJicEdE" has two arguments, the pack of int and char at 0 and double at 1.
        Node* n = make(Kind::ArgPack);
        if (!n || !set_list(n, args)) return nullptr;
        return n;
      }
      default:
        return type();
    }
  }

  // Builds a new Template node over `name` and leaves `name` itself unchanged, since it may be a
  // shared entry of subs_.
  Node* with_args(Node* name) {
    Node* args = template_args();
    if (!name || !args) return nullptr;
    Node* t = make1(Kind::Template, name);
    if (t) t->list = args->list, t->count = args->count;
    return t;
  }

  Node* name() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    char c = peek();
    if (c == 'N') return nested_name();
    if (c == 'Z') return local_name();
    if (c == 'S' && peek(1) != 't') {
      // The node is in the table already, so it is not added again; with arguments it becomes a
      // new node, which type() adds when the name is used as a type.
      Node* sub = substitution();
      if (!sub) return nullptr;
      if (peek() == 'I') return with_args(sub);
      return sub;
    }
    Node* n;
    if (c == 'S') {
      pos_ += 2;
      // "St3foo" is std::foo. The "std" part gets no entry in the substitution table.
      n = make2(Kind::Nested, make_text(Kind::Name, "std"), unqualified_name());
    } else {
      n = unqualified_name();
    }
    if (!n) return nullptr;
    if (peek() == 'I') {
      // The template's name is entered before its arguments are read, so it gets the lower number:
      // in "3fooIiE" foo is numbered ahead of anything within the argument list. The name with its
      // arguments is not added here; type() does that for types, and a function's name gets no
      // entry.
      if (!add_sub(n)) return nullptr;
      return with_args(n);
    }
    return n;
  }

  // Builds the name from left to right in `cur` and enters each new prefix in the table. For
  // "N3foo3barE", foo is added because more follows, then foo::bar becomes `cur` and is left to
  // the caller. A leading 'K', 'V' or 'r' and a 'R' or 'O' qualify the member function, not the
  // name.
  Node* nested_name() {
    // At 'N'.
    ++pos_;
    u8 quals = cv_qualifiers();
    u8 ref = REF_NONE;
    if (eat('R')) ref = REF_LVALUE;
    else if (eat('O')) ref = REF_RVALUE;
    Node* cur = nullptr;
    bool std_prefix = false;
    while (!eat('E')) {
      char c = peek();
      bool add = true;
      if (c == 'S' && peek(1) == 't') {
        // "St" is valid just at the start. It is held in std_prefix until the next part arrives,
        // so that std alone is not numbered as a prefix.
        if (cur || std_prefix) return nullptr;
        pos_ += 2;
        std_prefix = true;
        continue;
      }
      if (c == 'S') {
        if (cur) return nullptr;
        cur = substitution(true);
        // A substitution is in the table already; a second entry would shift the numbers after it.
        add = false;
      } else if (c == 'I') {
        if (!cur) return nullptr;
        cur = with_args(cur);
      } else if (c == 'T') {
        if (cur) return nullptr;
        cur = template_param();
      } else if (c == 'D' && (peek(1) == 'T' || peek(1) == 't')) {
        if (cur) return nullptr;
        cur = decltype_();
      } else if (c == 'M') {
        // The closure of a data member's initializer: its prefix already names the member.
        if (!cur) return nullptr;
        ++pos_;
        continue;
      } else {
        // A constructor or destructor takes the name of the class it follows.
        if (cur) class_name(cur);
        Node* n = unqualified_name();
        if (!n) return nullptr;
        if (std_prefix) {
          n = make2(Kind::Nested, make_text(Kind::Name, "std"), n);
          std_prefix = false;
        }
        cur = cur ? make2(Kind::Nested, cur, n) : n;
      }
      if (!cur) return nullptr;
      // The last part before 'E' is the whole name, not a prefix. type() adds it when it names a
      // type, so adding it here as well would count it twice.
      if (add && peek() != 'E' && !add_sub(cur)) return nullptr;
    }
    // Rejects "NE" and "NStE", which name nothing.
    if (!cur || std_prefix) return nullptr;
    // Set last: the names within the arguments are nested names too.
    nested_quals_ = quals;
    nested_ref_ = ref;
    return cur;
  }

  // The enclosing function's encoding comes first and ends at its own 'E', then the entity within
  // it: a string literal, something in a default argument, or a name.
  Node* local_name() {
    // At 'Z'.
    ++pos_;
    Node* enc = encoding();
    if (!enc || !eat('E')) return nullptr;
    Node* entity;
    if (eat('s')) {
      entity = make_text(Kind::Name, "string literal");
      if (!discriminator()) return nullptr;
    } else if (peek() == 'd') {
      ++pos_;
      // "d_" is the last parameter's default argument (#1), "d" n "_" the one n + 1 before it.
      u32 n = 0;
      bool numbered = peek() != '_';
      if (numbered && !number(&n)) return nullptr;
      if (!eat('_')) return nullptr;
      Node* inner = name();
      if (!inner) return nullptr;
      Node* arg = make(Kind::Text);
      if (!arg) return nullptr;
      // "d_" gives 1, "d0_" gives 2 and "d1_" gives 3.
      arg->num = numbered ? n + 2 : 1;
      arg->s = "default arg";
      entity = make2(Kind::Nested, arg, inner);
    } else {
      entity = name();
      if (!entity || !discriminator()) return nullptr;
    }
    return make2(Kind::Local, enc, entity);
  }

  // Sets last_name_ to the unqualified name of the class `n` names, when it has one.
  void class_name(const Node* n) {
    // Template and AbiTag lead to the name they wrap, Nested to its last part: for foo::bar<int>
    // the walk goes from the template to foo::bar and then to bar. Other kinds, such as a template
    // parameter, leave last_name_ as it was.
    for (;;) {
      switch (n->kind) {
        case Kind::Template: n = n->a; break;
        case Kind::Nested: n = n->b; break;
        case Kind::AbiTag: n = n->a; break;
        case Kind::Name:
          last_name_ = n->b ? n->b->s : n->s;
          return;
        default: return;
      }
    }
  }

  u8 cv_qualifiers() {
    // Compilers write at most one of each, in this order; repeats count once.
    u8 q = 0;
    for (;;) {
      if (eat('r')) q |= RESTRICT;
      else if (eat('V')) q |= VOLATILE;
      else if (eat('K')) q |= CONST;
      else return q;
    }
  }

  // Looks at the last part of a name. Constructors, destructors and conversion operators have no
  // return type in their encoding, even as templates.
  static bool is_ctor_dtor_conversion(const Node* n) {
    for (;;) {
      switch (n->kind) {
        case Kind::Nested: n = n->b; break;
        case Kind::AbiTag: n = n->a; break;
        case Kind::Ctor:
        case Kind::Dtor:
        case Kind::Conversion: return true;
        default: return false;
      }
    }
  }

  // Template functions encode their return type ahead of the parameters, plain functions do not:
  // in "_Z3fooIiEvT_" the 'v' is the return type, in "_Z3foov" it is the parameter list. A Nested
  // node needs no look inside, since with_args() puts Template around the whole prefix.
  static bool has_return_type(const Node* n) {
    for (;;) {
      switch (n->kind) {
        case Kind::Local: n = n->b; break;
        case Kind::Template: return !is_ctor_dtor_conversion(n->a);
        default: return false;
      }
    }
  }

  Node* encoding() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    char c = peek();
    // 'T' with '_' or a digit after it would be a template parameter, so it is kept away from the
    // special names.
    if ((c == 'T' && peek(1) != '_' && !is_digit(peek(1))) || (c == 'G' && (peek(1) == 'V' || peek(1) == 'R' ||
                                                                       peek(1) == 'T' || peek(1) == 'A')))
      return special_name();
    Node* n = name();
    if (!n) return nullptr;
    // Taken right after name(), because nested names among the parameter types overwrite both
    // fields. They are cleared so that a later name without qualifiers does not inherit them.
    u8 quals = nested_quals_, ref = nested_ref_;
    nested_quals_ = 0;
    nested_ref_ = REF_NONE;
    // Nothing after the name means a variable or other entity without a signature, and Encoding
    // then has a null `b`. 'E' ends an encoding inside a local name or literal, '.' starts a clone
    // suffix.
    if (at_end() || peek() == 'E' || peek() == '.') return make1(Kind::Encoding, n);
    Node* fn = make(Kind::Function);
    if (!fn) return nullptr;
    fn->quals = quals;
    fn->ref = ref;
    if (has_return_type(n)) {
      fn->a = type();
      if (!fn->a) return nullptr;
    }
    NodeList params;
    while (!at_end() && peek() != 'E' && peek() != '.') {
      Node* t = type();
      if (!t || !params.push(t)) return nullptr;
    }
    // A function without parameters is written with 'v', so an empty list is malformed.
    // "_Z3fooIiEv" fails here: its 'v' was used up as the return type.
    if (params.len() == 0 || !set_list(fn, params)) return nullptr;
    return make2(Kind::Encoding, n, fn);
  }

  // Steps over a thunk's offsets, whose values are dropped. With 'h' there is one number, as in
  // "n8_"; with 'v' there are two, each with its underscore.
  bool call_offset(char kind) {
    u32 v;
    bool neg;
    if (kind == 'h') return number(&v, &neg) && eat('_');
    if (kind == 'v') return number(&v, &neg) && eat('_') && number(&v, &neg) && eat('_');
    return false;
  }

  Node* special(const char* text, Node* inner) {
    if (!inner) return nullptr;
    Node* n = make1(Kind::Special, inner);
    if (n) n->s = Str::from_cstr(text);
    return n;
  }

  Node* special_name() {
    char c0 = peek(), c1 = peek(1);
    // This may step past the end when 'T' is the last letter; c1 is then '\0' and the default case
    // rejects it.
    pos_ += 2;
    if (c0 == 'T') {
      switch (c1) {
        case 'V': return special("vtable for ", type());
        case 'T': return special("VTT for ", type());
        case 'I': return special("typeinfo for ", type());
        case 'S': return special("typeinfo name for ", type());
        case 'F': return special("typeinfo fn for ", type());
        case 'J': return special("java Class for ", type());
        case 'H': return special("TLS init function for ", name());
        case 'W': return special("TLS wrapper function for ", name());
        case 'A': return special("template parameter object for ", template_arg());
        case 'h':
          if (!call_offset('h')) return nullptr;
          return special("non-virtual thunk to ", encoding());
        case 'v':
          if (!call_offset('v')) return nullptr;
          return special("virtual thunk to ", encoding());
        // Two offsets follow, each with its own kind letter, as in "Tch0_h8_".
        case 'c': {
          char k = peek();
          ++pos_;
          if (!call_offset(k)) return nullptr;
          k = peek();
          ++pos_;
          if (!call_offset(k)) return nullptr;
          return special("covariant return thunk to ", encoding());
        }
        // The offset between the two types is checked for form and dropped. The derived class goes
        // to `a`, the base to `b`.
        case 'C': {
          Node* derived = type();
          u32 offset;
          bool neg;
          if (!derived || !number(&offset, &neg) || !eat('_')) return nullptr;
          Node* base = type();
          if (!base) return nullptr;
          return make2(Kind::CtorVtable, derived, base);
        }
        default: return nullptr;
      }
    }
    switch (c1) {
      case 'V': return special("guard variable for ", name());
      case 'R': {
        return special("reference temporary #", name());
      }
      case 'A': return special("hidden alias for ", encoding());
      case 'T':
        if (eat('t')) return special("transaction clone for ", encoding());
        if (eat('n')) return special("non-transaction clone for ", encoding());
        return nullptr;
      default: return nullptr;
    }
  }

  Node* decltype_() {
    // At "DT" or "Dt".
    pos_ += 2;
    Node* e = expression();
    if (!e || !eat('E')) return nullptr;
    return make1(Kind::Decltype, e);
  }

  // The mangled letter is kept in `num` besides the text, so that a literal of this type can be
  // printed according to it.
  Node* builtin(const char* text, char code) {
    Node* n = make_text(Kind::Builtin, Str::from_cstr(text));
    if (n) n->num = u32(code);
    return n;
  }

  // The return type comes first and is required, then the parameters: "FivE" is a function from
  // void to int. `exception` is null for a function without an exception specification.
  Node* function_type(Node* exception) {
    // At 'F'.
    ++pos_;
    Depth d(*this);
    if (!d.ok) return nullptr;
    // An optional 'Y' is skipped and leaves no trace in the tree.
    eat('Y');
    Node* fn = make(Kind::Function);
    if (!fn) return nullptr;
    fn->b = exception;
    fn->a = type();
    if (!fn->a) return nullptr;
    NodeList params;
    for (;;) {
      if (eat('E')) break;
      // 'R' also begins a reference type. The 'E' behind it tells the two apart, since no type
      // starts with 'E'.
      if (peek() == 'R' && peek(1) == 'E') {
        pos_ += 2;
        fn->ref = REF_LVALUE;
        break;
      }
      if (peek() == 'O' && peek(1) == 'E') {
        pos_ += 2;
        fn->ref = REF_RVALUE;
        break;
      }
      Node* t = type();
      if (!t || !params.push(t)) return nullptr;
    }
    if (params.len() == 0 || !set_list(fn, params)) return nullptr;
    return fn;
  }

  // Parses one type and enters it in the table after its parts, so inner types get the lower
  // numbers: "PKc" adds char const as "S_", then the pointer to it as "S0_". Builtins and bare
  // substitutions return early and add nothing.
  Node* type() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    char c = peek();
    for (const Builtin& b : BUILTINS) {
      if (b.code == c) {
        ++pos_;
        return builtin(b.text, c);
      }
    }
    Node* n = nullptr;
    switch (c) {
      case 'u': {
        ++pos_;
        Node* name = source_name();
        if (!name) return nullptr;
        // Unlike the builtins of the table, a vendor's type goes on to add_sub() below and can be
        // referred to later.
        n = builtin("", 'u');
        if (n) n->s = name->s;
        break;
      }
      case 'r':
      case 'V':
      case 'K': {
        // A run of qualifiers makes one node and one table entry: "VKi" adds a single type.
        u8 q = cv_qualifiers();
        Node* inner = type();
        n = make1(Kind::Qualified, inner);
        if (n) n->quals = q;
        break;
      }
      case 'P': ++pos_; n = make1(Kind::Pointer, type()); break;
      case 'R': ++pos_; n = make1(Kind::LRef, type()); break;
      case 'O': ++pos_; n = make1(Kind::RRef, type()); break;
      case 'C':
        ++pos_;
        n = make1(Kind::Postfix, type());
        if (n) n->s = "_Complex";
        break;
      case 'G':
        ++pos_;
        n = make1(Kind::Postfix, type());
        if (n) n->s = "_Imaginary";
        break;
      case 'F': n = function_type(nullptr); break;
      case 'A': n = array_type(); break;
      case 'M': {
        ++pos_;
        Node* cls = type();
        if (!cls) return nullptr;
        Node* member;
        // Whether qualifiers belong to a member function shows just after them, so the position is
        // kept for going back.
        usize save = pos_;
        u8 q = cv_qualifiers();
        if (q && peek() == 'F') {
          // A member function's cv-qualifiers belong to its type: the qualified type is no
          // substitution of its own.
          Node* fn = function_type(nullptr);
          if (!add_sub(fn)) return nullptr;
          member = make1(Kind::Qualified, fn);
          if (member) member->quals = q;
        } else {
          // In "M3fooKi" no function follows the 'K'. Going back lets type() build the const int
          // and enter it in the table. Resetting pos_ is enough because cv_qualifiers() changes
          // nothing else.
          pos_ = save;
          member = type();
        }
        n = make2(Kind::PtrMem, cls, member);
        if (n && !n->b) return nullptr;
        break;
      }
      case 'T': {
        n = template_param();
        if (!n) return nullptr;
        // Arguments after a parameter mean a template template parameter: T_ is entered first,
        // then T_ with its arguments at the end of the method.
        if (peek() == 'I' && !in_conversion_) {
          if (!add_sub(n)) return nullptr;
          n = with_args(n);
        }
        break;
      }
      case 'S': {
        if (peek(1) == 't') {
          n = name();
          break;
        }
        Node* sub = substitution();
        if (!sub) return nullptr;
        // A bare substitution must return here, since reaching add_sub() would number the same
        // type again.
        if (peek() != 'I') return sub;
        n = with_args(sub);
        break;
      }
      case 'N':
      case 'Z':
        n = name();
        break;
      case 'U': {
        ++pos_;
        Node* qual = source_name();
        if (!qual) return nullptr;
        if (peek() == 'I') qual = with_args(qual);
        Node* inner = type();
        n = make2(Kind::VendorQual, inner, qual);
        break;
      }
      case 'D': {
        char c1 = peek(1);
        for (const Builtin& b : D_BUILTINS) {
          if (b.code == c1) {
            pos_ += 2;
            // 'n' already means __int128 in `num`, so the null pointer type gets 'N'; the other
            // types of this table share 'D'.
            return builtin(b.text, c1 == 'n' ? 'N' : 'D');
          }
        }
        switch (c1) {
          case 'p': pos_ += 2; n = make1(Kind::PackExpansion, type()); break;
          case 'T':
          case 't': n = decltype_(); break;
          case 'v': n = vector_type(); break;
          case 'o':
          case 'O':
          case 'w':
          case 'x': n = function_with_exceptions(); break;
          default: return nullptr;
        }
        break;
      }
      default:
        if (is_digit(c)) {
          n = name();
          break;
        }
        return nullptr;
    }
    // Also the common check for the cases above that leave `n` null after a failed parse.
    if (!add_sub(n)) return nullptr;
    return n;
  }

  // The specification is built before the function and hung on it as its `b`: a Text for "Do", a
  // Unary over the condition for "DO", and for "Dw" a Call whose list holds the types.
  Node* function_with_exceptions() {
    Node* except = nullptr;
    if (peek(1) == 'o') {
      pos_ += 2;
      except = make_text(Kind::Text, " noexcept");
    } else if (peek(1) == 'O') {
      pos_ += 2;
      Node* e = expression();
      if (!e || !eat('E')) return nullptr;
      except = make1(Kind::Unary, e);
      if (except) except->s = " noexcept";
    } else if (peek(1) == 'w') {
      pos_ += 2;
      NodeList types;
      while (!eat('E')) {
        Node* t = type();
        if (!t || !types.push(t)) return nullptr;
      }
      except = make(Kind::Call);
      if (!except || !set_list(except, types)) return nullptr;
      except->a = make_text(Kind::Text, " throw");
    } else {
      // "Dx": transaction-safe, which the printed form does not show.
      pos_ += 2;
    }
    if (peek() != 'F') return nullptr;
    return function_type(except);
  }

  Node* array_type() {
    // At 'A'.
    ++pos_;
    Node* n = make(Kind::Array);
    if (!n) return nullptr;
    // "A10_i" keeps the digits 10 as text, "A_i" leaves both `s` and `b` empty for an unknown
    // bound, and "AT__i" has the expression T_ before the closing underscore.
    if (is_digit(peek())) {
      usize start = pos_;
      while (is_digit(peek())) ++pos_;
      n->s = s_.sub(start, pos_);
    } else if (peek() != '_') {
      n->b = expression();
      if (!n->b) return nullptr;
    }
    if (!eat('_')) return nullptr;
    n->a = type();
    return n->a ? n : nullptr;
  }

  Node* vector_type() {
    // At "Dv".
    pos_ += 2;
    Node* n = make(Kind::Vector);
    if (!n) return nullptr;
    // "Dv4_f" has a plain size. A size given as an expression has an underscore before it as well
    // as after it, as in "Dv_T__f".
    if (is_digit(peek())) {
      usize start = pos_;
      while (is_digit(peek())) ++pos_;
      n->s = s_.sub(start, pos_);
    } else {
      if (!eat('_')) return nullptr;
      n->b = expression();
      if (!n->b) return nullptr;
    }
    if (!eat('_')) return nullptr;
    n->a = type();
    return n->a ? n : nullptr;
  }

  // L <type> <value> E, L _Z <encoding> E, or L <type> E.
  Node* expr_primary() {
    Depth d(*this);
    if (!d.ok || !eat('L')) return nullptr;
    if (peek() == '_' && peek(1) == 'Z') {
      pos_ += 2;
      Node* e = encoding();
      if (!e || !eat('E')) return nullptr;
      // A name without a signature is returned bare, without its Encoding node; with parameters,
      // as in "L_Z3fooiE", the encoding is kept.
      return e->b ? e : e->a;
    }
    Node* t = type();
    if (!t) return nullptr;
    Node* lit = make1(Kind::Literal, t);
    if (!lit) return nullptr;
    // The sign is stored apart from the digits: "Lin5E" is an int with `s` "5" and `quals` 1.
    if (eat('n')) lit->quals = 1;
    // The value is kept as raw text up to the next 'E' and not checked. It may be empty, as in
    // "LDnE". The ABI writes floating values in lower-case hexadecimal, so their digits do not end
    // it early.
    usize start = pos_;
    while (!at_end() && peek() != 'E') ++pos_;
    lit->s = s_.sub(start, pos_);
    if (!eat('E')) return nullptr;
    return lit;
  }

  Node* function_param() {
    // At "fp" or "fL".
    if (peek(1) == 'p' && peek(2) == 'T') {
      // "fpT" is `this`, which is the number 0 that a new node already has. Numbered parameters
      // therefore start at 1: "fp_" gives 1 and "fp0_" gives 2.
      pos_ += 3;
      Node* n = make(Kind::FunctionParam);
      return n;
    }
    if (peek(1) == 'L') {
      pos_ += 2;
      u32 level;
      if (!number(&level) || !eat('p')) return nullptr;
    } else {
      pos_ += 2;
    }
    // The qualifiers are stepped over and dropped, as is the nesting level of the "fL" form.
    cv_qualifiers();
    u32 index = 0;
    if (!seq_id(&index, false)) return nullptr;
    Node* n = make(Kind::FunctionParam);
    if (n) n->num = index + 1;
    return n;
  }

  // A name in an expression: [gs] sr <type> <name>, or a simple name, operator or destructor.
  Node* unresolved_name() {
    // For "sr3foo3barE3baz" the levels foo and bar are joined into foo::bar up to the 'E', and baz
    // is then added as the last part. "gs" in front wraps the result in a Global node.
    bool global = false;
    if (peek() == 'g' && peek(1) == 's') {
      pos_ += 2;
      global = true;
    }
    Node* n;
    if (peek() == 's' && peek(1) == 'r') {
      pos_ += 2;
      // sr N <type> <level>+ E, sr <level>+ E (a namespace first) or sr <type>; the levels
      // are source names with optional arguments, no substitutions of their own.
      Node* qual;
      bool levels = eat('N');
      if (!levels && is_digit(peek())) {
        qual = simple_id();
        levels = true;
      } else {
        qual = type();
      }
      if (!qual) return nullptr;
      while (levels && !eat('E')) {
        qual = make2(Kind::Nested, qual, simple_id());
        if (!qual || !qual->b) return nullptr;
      }
      Node* base = base_unresolved_name();
      n = make2(Kind::Nested, qual, base);
      if (n && !base) return nullptr;
    } else {
      n = base_unresolved_name();
    }
    if (n && global) return make1(Kind::Global, n);
    return n;
  }

  Node* simple_id() {
    Node* n = source_name();
    if (n && peek() == 'I') n = with_args(n);
    return n;
  }

  Node* base_unresolved_name() {
    Node* n;
    if (peek() == 'o' && peek(1) == 'n') {
      pos_ += 2;
      n = operator_name();
    } else if (peek() == 'd' && peek(1) == 'n') {
      pos_ += 2;
      // A digit starts a plain class name. It is read with source_name() because type() would
      // enter it in the substitution table.
      Node* t = is_digit(peek()) ? source_name() : type();
      n = make1(Kind::Unary, t);
      if (n) n->s = "~";
    } else {
      n = source_name();
    }
    if (n && peek() == 'I') n = with_args(n);
    return n;
  }

  // Fills the list of a node the caller has already made and returns that node, or null on
  // failure. Cut-off input ends the loop, because expression() fails at the end of the text.
  Node* expression_list(Node* n, char end) {
    NodeList items;
    while (!eat(end)) {
      Node* e = expression();
      if (!e || !items.push(e)) return nullptr;
    }
    return set_list(n, items) ? n : nullptr;
  }

  Node* unary(const char* text, Node* a) {
    Node* n = make1(Kind::Unary, a);
    if (n) n->s = Str::from_cstr(text);
    return n;
  }

  // The forms known from their first letters are sent to their own methods with pos_ still on the
  // code. What remains are two-letter codes, read in the encoding's prefix order: the operator,
  // then its operands.
  Node* expression() {
    Depth d(*this);
    if (!d.ok) return nullptr;
    char c0 = peek(), c1 = peek(1);
    if (c0 == 'L') return expr_primary();
    if (c0 == 'T') return template_param();
    if (c0 == 'f' && (c1 == 'p' || c1 == 'L')) return function_param();
    // "gs" goes to unresolved_name() when an 's' follows, as in "gssr"; before other expressions
    // it is handled below.
    if (is_digit(c0) || (c0 == 's' && c1 == 'r') || (c0 == 'g' && c1 == 's' && peek(2) == 's') ||
        (c0 == 'o' && c1 == 'n') || (c0 == 'd' && c1 == 'n'))
      return unresolved_name();
    if (c0 == 'g' && c1 == 's') {
      pos_ += 2;
      return make1(Kind::Global, expression());
    }
    if (c0 == 'D' && (c1 == 'T' || c1 == 't')) return decltype_();
    // May step past the end on cut-off input. peek() tolerates that, and the codes then match
    // nothing.
    pos_ += 2;
    // Both letters are packed into one integer so that a switch can choose: "cl" is 99 * 256 + 108
    // = 25452. Codes that need more than plain operands are caught here, before the operator table
    // is asked.
    switch (c0 * 256 + c1) {
      // "cl3fooLi1EE" is a call of foo with the one argument 1.
      case 'c' * 256 + 'l': {
        Node* callee = expression();
        if (!callee) return nullptr;
        Node* n = make1(Kind::Call, callee);
        return n ? expression_list(n, 'E') : nullptr;
      }
      case 'c' * 256 + 'v': {
        Node* t = type();
        if (!t) return nullptr;
        Node* n = make1(Kind::CCast, t);
        if (!n) return nullptr;
        if (eat('_')) {
          // Marks the form with a list in "_" ... "E", which can have no or several operands,
          // apart from a cast of a single expression.
          n->quals = 1;
          return expression_list(n, 'E');
        }
        Node* e = expression();
        if (!e) return nullptr;
        Node* one[1] = {e};
        n->list = static_cast<Node**>(arena_.alloc(sizeof one));
        if (!n->list) return nullptr;
        n->list[0] = one[0];
        n->count = 1;
        return n;
      }
      case 't' * 256 + 'l': {
        Node* t = type();
        Node* n = make1(Kind::InitList, t);
        return n ? expression_list(n, 'E') : nullptr;
      }
      case 'i' * 256 + 'l': {
        Node* n = make(Kind::InitList);
        return n ? expression_list(n, 'E') : nullptr;
      }
      case 's' * 256 + 't': return sizeof_type("sizeof ", type());
      case 'a' * 256 + 't': return sizeof_type("alignof ", type());
      case 's' * 256 + 'z': return unary("sizeof ", expression());
      case 'a' * 256 + 'z': return unary("alignof ", expression());
      case 'n' * 256 + 'x': return sizeof_type("noexcept ", expression());
      case 't' * 256 + 'i': return sizeof_type("typeid ", type());
      case 't' * 256 + 'e': return sizeof_type("typeid ", expression());
      case 's' * 256 + 'Z': {
        Node* p = peek() == 'T' ? template_param() : function_param();
        return make1(Kind::SizeofPack, p);
      }
      // The pack's arguments are written out here; they are wrapped in an ArgPack so that `a`
      // holds the pack, as it does for "sZ".
      case 's' * 256 + 'P': {
        Node* n = make(Kind::SizeofPack);
        if (!n) return nullptr;
        NodeList args;
        while (!eat('E')) {
          Node* a = template_arg();
          if (!a || !args.push(a)) return nullptr;
        }
        Node* pack = make(Kind::ArgPack);
        if (!pack || !set_list(pack, args)) return nullptr;
        n->a = pack;
        return n;
      }
      case 's' * 256 + 'p': return make1(Kind::ExprPack, expression());
      case 't' * 256 + 'w': return unary("throw ", expression());
      case 't' * 256 + 'r': return make_text(Kind::Text, "throw");
      // The table lists both codes as binary operators, but the right side is a member name, so it
      // is read with unresolved_name() and not as an expression.
      case 'd' * 256 + 't':
      case 'p' * 256 + 't': {
        Node* obj = expression();
        if (!obj) return nullptr;
        Node* member = unresolved_name();
        Node* n = make2(Kind::Binary, obj, member);
        if (!n || !member) return nullptr;
        n->s = c0 == 'd' ? Str(".") : Str("->");
        return n;
      }
      case 'd' * 256 + 'c':
      case 's' * 256 + 'c':
      case 'c' * 256 + 'c':
      case 'r' * 256 + 'c': {
        Node* t = type();
        if (!t) return nullptr;
        Node* e = expression();
        Node* n = make2(Kind::NamedCast, t, e);
        if (!n || !e) return nullptr;
        // The result of find_operator() is used without a null check because all four cast codes
        // are in OPERATORS; they must stay there. The casts are handled ahead of the table path,
        // which would read the type as an expression.
        n->s = Str::from_cstr(find_operator(c0, c1)->text);
        return n;
      }
      case 'i' * 256 + 'x': {
        Node* a = expression();
        if (!a) return nullptr;
        Node* b = expression();
        Node* n = make2(Kind::Subscript, a, b);
        return n && b ? n : nullptr;
      }
      case 'p' * 256 + 'p':
      case 'm' * 256 + 'm': {
        // With "_" the prefix form, without it the postfix one.
        bool prefix = eat('_');
        Node* a = expression();
        if (prefix) return unary(c0 == 'p' ? "++" : "--", a);
        Node* n = make1(Kind::Postfix_op, a);
        if (n) n->s = c0 == 'p' ? "++" : "--";
        return n;
      }
      default: break;
    }
    // The remaining codes follow the table's arity, one or two operands, with the table's text
    // between or before them.
    const OperatorInfo* op = find_operator(c0, c1);
    if (!op) return nullptr;
    if (op->arity == 1) return unary(op->text, expression());
    if (op->arity == 2) {
      Node* a = expression();
      if (!a) return nullptr;
      Node* b = expression();
      Node* n = make2(Kind::Binary, a, b);
      if (!n || !b) return nullptr;
      n->s = Str::from_cstr(op->text);
      return n;
    }
    // The condition and both branches are parsed one after the other and checked each time, so a
    // failure stops before more is read.
    if (c0 == 'q' && c1 == 'u') {
      Node* a = expression();
      if (!a) return nullptr;
      Node* b = expression();
      if (!b) return nullptr;
      Node* c = expression();
      if (!c) return nullptr;
      Node* n = make2(Kind::Ternary, a, b);
      if (n) n->c = c;
      return n;
    }
    return nullptr;
  }

  Node* sizeof_type(const char* text, Node* a) {
    Node* n = make1(Kind::SizeofType, a);
    if (n) n->s = Str::from_cstr(text);
    return n;
  }

  Arena& arena_;
  Str s_;
  // Can pass s_.len, since two-letter codes are stepped over before they are checked. Reads go
  // through peek(), which allows this, and the final comparison with s_.len rejects such a parse.
  usize pos_ = 0;
  usize depth_ = 0;
  // Just the array of pointers belongs to the parser and is freed with it; the nodes belong to the
  // arena.
  NodeList subs_;
  // Empty until the first source name, and ctor_dtor_name() relies on that to reject a constructor
  // without a class.
  Str last_name_;
  // Carries a member function's qualifiers from nested_name() to encoding(), because the node
  // returned for the name has no place for them.
  u8 nested_quals_ = 0;
  u8 nested_ref_ = REF_NONE;
  bool in_conversion_ = false;
};

}  // namespace

// The parser is a temporary that is gone when this returns, together with its lists; the returned
// tree needs just the arena and the input text.
Node* parse(Arena& arena, Str name) { return Parser(arena, name).symbol(); }
Node* parse_type(Arena& arena, Str name) { return Parser(arena, name).type_name(); }

}  // namespace demangle::itanium::detail
