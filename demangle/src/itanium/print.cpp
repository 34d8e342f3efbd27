// The printer of parsed Itanium C++ names. Declarators print in two halves around the name
// they declare ("void (*" name ")(int)"); template parameters resolve against the template
// arguments of the function being printed. Substitutions make the tree a graph whose printed
// form can be exponentially larger than the name, so every call counts against a depth and a
// step budget besides the size limit.
#include "demangle/src/itanium/ast.h"
#include "demangle/src/schemes.h"

namespace demangle::itanium::detail {

namespace {

// The deepest the printer recurses through the tree and its shared parts (frames of up to
// about 350 bytes).
constexpr usize MAX_PRINT_DEPTH = 512;
// Nodes visited per print: a bound on the time spent on parts that print nothing.
constexpr usize MAX_STEPS = 4 * MAX_SIZE;
// Template parameters resolved in a chain before the printer gives up (a parameter may stand
// for another parameter, never legitimately for long).
constexpr usize MAX_RESOLVE = 64;
// Template frames one print may allocate (one per template function printed).
constexpr usize MAX_FRAMES = 1 << 16;

// The template arguments of one function being printed, on the stack of those that enclose
// it. Frames live in the arena: a reference keeps the stack it was first printed with.
struct Frame {
  const Node* targs;
  const Frame* next;
};

class Printer {
 public:
  Printer(Arena& arena, const keel::fmt::Sink* out, usize limit, u32 pass)
      : arena_(arena), out_(out), limit_(limit), pass_(pass) {}

  bool run(const Node* n) {
    print(n);
    return !failed_;
  }
  usize len() const { return len_; }

 private:
  // Counts one level of recursion and one step; `n` joins the stack of nodes being printed.
  struct Depth {
    explicit Depth(Printer& p, const Node* n = nullptr) : p_(p) {
      if (++p.depth_ > MAX_PRINT_DEPTH || ++p.steps_ > MAX_STEPS) p.fail();
      else p.stack_[p.depth_] = n;
    }
    ~Depth() { --p_.depth_; }
    Printer& p_;
  };

  void fail() { failed_ = true; }

  void emit(Str s) {
    if (failed_ || s.len == 0) return;
    if (s.len > limit_ - len_) {
      fail();
      return;
    }
    len_ += s.len;
    last_ = s[s.len - 1];
    if (out_ && out_->write_str(s).is_err()) fail();
  }
  void emit(const char* s) { emit(Str::from_cstr(s)); }
  void emit_number(u32 v) {
    char buf[20];
    emit(::demangle::detail::decimal(v, buf));
  }

  // The template arguments of a function's name, which its parameters refer to.
  static const Node* template_of(const Node* n) {
    for (;;) {
      switch (n->kind) {
        case Kind::Local: n = n->b; break;
        case Kind::Template: return n;
        default: return nullptr;
      }
    }
  }

  // The argument a template parameter stands for in frame `f` (one element of it inside a
  // pack expansion). Null on failure.
  const Node* argument(const Node* param, const Frame* f) {
    if (!f || param->num >= f->targs->count) {
      fail();
      return nullptr;
    }
    const Node* n = f->targs->list[param->num];
    if (n->kind == Kind::ArgPack && pack_index_ >= 0) {
      if (u32(pack_index_) >= n->count) {
        fail();
        return nullptr;
      }
      n = n->list[pack_index_];
    }
    return n;
  }

  // What a type is here, through the template parameters that stand for it: each parameter is
  // an argument of the innermost function being printed, and an argument is printed in the
  // scope around that function. Null on failure.
  const Node* resolve(const Node* n) {
    const Frame* f = templates_;
    for (usize i = 0; n && n->kind == Kind::TemplateParam && !in_lambda_; ++i) {
      if (i == MAX_RESOLVE) {
        fail();
        return nullptr;
      }
      n = argument(n, f);
      if (f) f = f->next;
    }
    if (!n) fail();
    return n;
  }

  bool is_function(const Node* n) { return is_declarator(n, Kind::Function); }
  bool is_array(const Node* n) { return is_declarator(n, Kind::Array); }
  // Whether a type, cv-qualified or not, is of kind `k`.
  bool is_declarator(const Node* n, Kind k) {
    n = resolve(n);
    if (n && n->kind == Kind::Qualified) n = resolve(n->a);
    return n && n->kind == k;
  }

  // Whether a type prints a part after the declared name.
  bool has_right(const Node* n) {
    Depth d(*this);
    for (;;) {
      n = resolve(n);
      if (!n || failed_) return false;
      switch (n->kind) {
        case Kind::Function:
        case Kind::Array: return true;
        case Kind::Pointer:
        case Kind::LRef:
        case Kind::RRef:
        case Kind::Qualified:
        case Kind::VendorQual: n = n->a; break;
        case Kind::PtrMem: n = n->b; break;
        default: return false;
      }
    }
  }

  void print(const Node* n) {
    left(n);
    right(n);
  }

  // Items printed with a separator before every one but the first. An empty pack after the
  // first prints nothing, but the separator before it still counts as the last character
  // printed (which decides whether a closing ">" needs a space before it).
  void list(Node* const* items, u32 count, const char* sep) {
    for (u32 i = 0; i < count && !failed_; ++i) {
      if (i > 0) {
        if (is_empty_pack(items[i])) {
          last_ = sep[__builtin_strlen(sep) - 1];
          continue;
        }
        emit(sep);
      }
      print(items[i]);
    }
  }

  void template_args(const Node* n) {
    emit(last_ == '<' ? " <" : "<");
    list(n->list, n->count, ", ");
    emit(last_ == '>' ? " >" : ">");
  }

  // A parameter list; "(void)" prints as "()".
  void params(const Node* fn) {
    emit("(");
    if (!(fn->count == 1 && fn->list[0]->kind == Kind::Builtin && fn->list[0]->num == 'v'))
      list(fn->list, fn->count, ", ");
    emit(")");
  }

  void quals(u8 q) {
    if (q & CONST) emit(" const");
    if (q & VOLATILE) emit(" volatile");
    if (q & RESTRICT) emit(" restrict");
  }

  // The pack a pack expansion runs over: the argument pack of the first template parameter
  // within it that stands for one. Null when it has none.
  const Node* find_pack(const Node* n) {
    Depth d(*this);
    if (!n || failed_) return nullptr;
    if (n->kind == Kind::TemplateParam) {
      if (!templates_ || n->num >= templates_->targs->count) return nullptr;
      const Node* arg = templates_->targs->list[n->num];
      return arg->kind == Kind::ArgPack ? arg : nullptr;
    }
    if (n->kind == Kind::PackExpansion) return nullptr;
    for (const Node* child : {n->a, n->b, n->c})
      if (const Node* p = find_pack(child)) return p;
    for (u32 i = 0; i < n->count; ++i)
      if (const Node* p = find_pack(n->list[i])) return p;
    return nullptr;
  }

  bool is_empty_pack(const Node* n) {
    Depth d(*this);
    if (failed_) return false;
    if (n->kind == Kind::ArgPack) {
      for (u32 i = 0; i < n->count; ++i)
        if (!is_empty_pack(n->list[i])) return false;
      return true;
    }
    if (n->kind == Kind::TemplateParam && !in_lambda_) {
      const Node* r = resolve(n);
      return r && r->kind == Kind::ArgPack && is_empty_pack(r);
    }
    if (n->kind != Kind::PackExpansion) return false;
    const Node* pack = find_pack(n->a);
    return pack && pack->count == 0;
  }

  // Operands of operators: parenthesized unless they are names or parameters.
  void operand(const Node* n) {
    switch (n->kind) {
      case Kind::Name:
      case Kind::Nested:
      case Kind::FunctionParam: print(n); break;
      default:
        emit("(");
        print(n);
        emit(")");
    }
  }

  void literal(const Node* n) {
    const Node* t = n->a;
    if (t->kind == Kind::Builtin && n->s.len > 0) {
      const char* suffix = nullptr;
      switch (t->num) {
        case 'i': suffix = ""; break;
        case 'j': suffix = "u"; break;
        case 'l': suffix = "l"; break;
        case 'm': suffix = "ul"; break;
        case 'x': suffix = "ll"; break;
        case 'y': suffix = "ull"; break;
        case 'b':
          if (!n->quals && n->s == "0") return emit("false");
          if (!n->quals && n->s == "1") return emit("true");
          break;
        case 'f':
        case 'd':
        case 'e':
        case 'g':
          emit("(");
          print(t);
          emit(")[");
          emit(n->s);
          emit("]");
          return;
        default: break;
      }
      if (suffix) {
        if (n->quals) emit("-");
        emit(n->s);
        emit(suffix);
        return;
      }
    }
    if (n->s.len == 0) return print(t);
    emit("(");
    print(t);
    emit(")");
    if (n->quals) emit("-");
    emit(n->s);
  }

  // The part of a type before the declared name, or all of a name or expression.
  void left(const Node* n) {
    Depth d(*this, n);
    if (failed_) return;
    if (!n) {
      fail();
      return;
    }
    switch (n->kind) {
      case Kind::Name:
      case Kind::Builtin:
      case Kind::Ctor: emit(n->s); break;
      case Kind::Text:
        if (n->num == 0) {
          emit(n->s);
          break;
        }
        emit("{");
        emit(n->s);
        emit("#");
        emit_number(n->num);
        emit("}");
        break;
      case Kind::Dtor:
        emit("~");
        emit(n->s);
        break;
      case Kind::Nested:
        print(n->a);
        emit("::");
        print(n->b);
        break;
      case Kind::Template:
        print(n->a);
        template_args(n);
        break;
      case Kind::AbiTag:
        print(n->a);
        emit("[abi:");
        emit(n->s);
        emit("]");
        break;
      case Kind::Conversion:
        emit("operator ");
        print(n->a);
        break;
      case Kind::Operator:
        if (n->a) {
          emit("operator ");
          print(n->a);
        } else if (n->s[0] >= 'a' && n->s[0] <= 'z') {
          emit("operator ");
          emit(n->s[n->s.len - 1] == ' ' ? n->s.to(n->s.len - 1) : n->s);
        } else {
          emit("operator");
          emit(n->s);
        }
        break;
      case Kind::LiteralOp:
        emit("operator\"\" ");
        print(n->a);
        break;
      case Kind::Lambda: {
        emit("{lambda(");
        bool was = in_lambda_;
        in_lambda_ = true;
        if (!(n->count == 1 && n->list[0]->kind == Kind::Builtin && n->list[0]->num == 'v'))
          list(n->list, n->count, ", ");
        in_lambda_ = was;
        emit(")#");
        emit_number(n->num);
        emit("}");
        break;
      }
      case Kind::Unnamed:
        emit("{unnamed type#");
        emit_number(n->num);
        emit("}");
        break;
      case Kind::Local:
        // The enclosing function prints without its result type.
        if (n->a->kind == Kind::Encoding) encoding(n->a, false);
        else print(n->a);
        emit("::");
        print(n->b);
        break;
      case Kind::Special:
        emit(n->s);
        if (n->s == "reference temporary #") {
          emit_number(n->num);
          emit(" for ");
        }
        print(n->a);
        break;
      case Kind::CtorVtable:
        emit("construction vtable for ");
        print(n->b);
        emit("-in-");
        print(n->a);
        break;
      case Kind::Clone:
        print(n->a);
        emit(" [clone ");
        emit(n->s);
        emit("]");
        break;
      case Kind::Encoding: encoding(n, true); break;
      case Kind::Qualified: {
        left(n->a);
        if (is_function(n->a)) break;
        // A template argument's own qualifiers are not repeated.
        u8 q = n->quals;
        if (n->a->kind == Kind::TemplateParam && !in_lambda_) {
          const Node* r = resolve(n->a);
          if (r && r->kind == Kind::Qualified) q &= u8(~r->quals);
        }
        quals(q);
        break;
      }
      case Kind::VendorQual:
        left(n->a);
        emit(" ");
        print(n->b);
        break;
      case Kind::Pointer:
      case Kind::LRef:
      case Kind::RRef: pointer_left(n); break;
      case Kind::Function:
        if (n->a) {
          left(n->a);
          if (!has_right(n->a)) emit(" ");
        }
        break;
      case Kind::Array: left(n->a); break;
      case Kind::PtrMem:
        if (is_function(n->b)) {
          left(n->b);
          emit("(");
        } else {
          left(n->b);
          emit(" ");
        }
        print(n->a);
        emit("::*");
        break;
      case Kind::Vector:
        print(n->a);
        emit(" __vector(");
        if (n->b) print(n->b);
        else emit(n->s);
        emit(")");
        break;
      case Kind::Postfix:
        print(n->a);
        emit(" ");
        emit(n->s);
        break;
      case Kind::PackExpansion: {
        const Node* pack = find_pack(n->a);
        if (!pack) {
          // A pattern with no pack in it prints as written.
          emit("(");
          print(n->a);
          emit(")...");
          break;
        }
        int was = pack_index_;
        for (u32 i = 0; i < pack->count && !failed_; ++i) {
          if (i) emit(", ");
          pack_index_ = int(i);
          print(n->a);
        }
        pack_index_ = was;
        break;
      }
      case Kind::TemplateParam:
        if (in_lambda_) {
          emit("auto:");
          emit_number(n->num + 1);
        } else if (const Node* arg = argument(n, templates_)) {
          const Frame* saved = templates_;
          templates_ = templates_->next;
          left(arg);
          templates_ = saved;
        }
        break;
      case Kind::Decltype:
        emit("decltype (");
        print(n->a);
        emit(")");
        break;
      case Kind::ArgPack: list(n->list, n->count, ", "); break;
      case Kind::Literal: literal(n); break;
      case Kind::FunctionParam:
        if (n->num == 0) {
          emit("this");
        } else {
          emit("{parm#");
          emit_number(n->num);
          emit("}");
        }
        break;
      case Kind::Unary:
        emit(n->s);
        // The address of a member function: its qualified name alone.
        if (n->s == "&" && n->a->kind == Kind::Encoding && n->a->b && n->a->a->kind == Kind::Nested) print(n->a->a);
        else operand(n->a);
        break;
      case Kind::Postfix_op:
        operand(n->a);
        emit(n->s);
        break;
      case Kind::Binary: {
        bool gt = n->s == ">";
        if (gt) emit("(");
        operand(n->a);
        emit(n->s);
        if (n->s == "." || n->s == "->") print(n->b);
        else operand(n->b);
        if (gt) emit(")");
        break;
      }
      case Kind::Ternary:
        operand(n->a);
        emit("?");
        operand(n->b);
        emit(" : ");
        operand(n->c);
        break;
      case Kind::Call:
        // A function named by its mangled name is called by its name alone.
        if (n->a->kind == Kind::Text) print(n->a);
        else if (n->a->kind == Kind::Encoding && n->a->b) operand(n->a->a);
        else operand(n->a);
        emit("(");
        list(n->list, n->count, ", ");
        emit(")");
        break;
      case Kind::NamedCast:
        emit(n->s);
        emit("<");
        print(n->a);
        emit(">(");
        print(n->b);
        emit(")");
        break;
      case Kind::CCast:
        emit("(");
        print(n->a);
        emit(")");
        if (n->quals) {
          emit("(");
          list(n->list, n->count, ", ");
          emit(")");
        } else {
          operand(n->list[0]);
        }
        break;
      case Kind::SizeofType:
        emit(n->s);
        emit("(");
        print(n->a);
        emit(")");
        break;
      case Kind::InitList:
        if (n->a) print(n->a);
        emit("{");
        list(n->list, n->count, ", ");
        emit("}");
        break;
      case Kind::SizeofPack:
        emit("sizeof...(");
        print(n->a);
        emit(")");
        break;
      case Kind::ExprPack:
        operand(n->a);
        emit("...");
        break;
      case Kind::Global:
        emit("::");
        print(n->a);
        break;
      case Kind::Subscript:
        operand(n->a);
        emit("[");
        print(n->b);
        emit("]");
        break;
    }
  }

  // The part of a type after the declared name.
  void right(const Node* n) {
    Depth d(*this, n);
    if (failed_ || !n) return;
    switch (n->kind) {
      case Kind::Qualified:
        if (is_function(n->a)) {
          const Node* fn = resolve(n->a);
          if (fn && fn->kind == Kind::Qualified) fn = resolve(fn->a);
          if (fn) function_right(fn, n->quals);
        } else {
          right(n->a);
        }
        break;
      case Kind::VendorQual: right(n->a); break;
      case Kind::Pointer:
      case Kind::LRef:
      case Kind::RRef: pointer_right(n); break;
      case Kind::Function: function_right(n, 0); break;
      case Kind::Array:
        if (last_ != ']') emit(" ");
        emit("[");
        if (n->b) print(n->b);
        else emit(n->s);
        emit("]");
        right(n->a);
        break;
      case Kind::PtrMem:
        if (is_function(n->b)) emit(")");
        right(n->b);
        break;
      case Kind::TemplateParam:
        if (in_lambda_) break;
        if (const Node* arg = argument(n, templates_)) {
          const Frame* saved = templates_;
          templates_ = templates_->next;
          right(arg);
          templates_ = saved;
        }
        break;
      default: break;
    }
  }

  // How a reference prints: the kind that is left after collapsing it with the reference its
  // template parameter stands for, the type it then applies to, and the template scope that
  // type is printed in.
  struct Ref {
    Kind kind;
    const Node* inner;
    const Frame* scope;
  };

  // Whether the printer is within `param`'s own expansion or within an enclosing print of
  // `ref`: then a reference to it keeps the current scope.
  bool beneath(const Node* param, const Node* ref) {
    steps_ += depth_;
    for (usize i = 1; i <= depth_ && i <= MAX_PRINT_DEPTH; ++i)
      if (stack_[i] == param || (stack_[i] == ref && i != depth_)) return true;
    return false;
  }

  // A reference to a template parameter resolves it in the scope it was first printed in under
  // a reference, when it comes back as a substitution from elsewhere.
  Ref reference(const Node* ref) {
    Ref r{ref->kind, ref->a, templates_};
    const Node* sub = ref->a;
    if (sub->kind == Kind::TemplateParam && !in_lambda_) {
      if (sub->scope_pass != pass_) {
        sub->scope_pass = pass_;
        sub->scope = templates_;
      } else if (!beneath(sub, ref)) {
        r.scope = static_cast<const Frame*>(sub->scope);
      }
      sub = argument(sub, r.scope);
      if (!sub) return r;
    }
    if (sub->kind == Kind::LRef || sub->kind == ref->kind) {
      r.kind = sub->kind;
      r.inner = sub->a;
    } else if (sub->kind == Kind::RRef) {
      r.inner = sub->a;
    }
    return r;
  }

  void pointer_left(const Node* n) {
    Ref r = n->kind == Kind::Pointer ? Ref{Kind::Pointer, n->a, templates_} : reference(n);
    if (failed_) return;
    const char* sym = r.kind == Kind::Pointer ? "*" : r.kind == Kind::LRef ? "&" : "&&";
    const Frame* saved = templates_;
    templates_ = r.scope;
    const Node* t = r.inner;
    if (is_function(t)) {
      left(t);
      emit("(");
      emit(sym);
    } else if (is_array(t)) {
      left(t);
      emit(" (");
      emit(sym);
    } else {
      left(t);
      emit(sym);
    }
    templates_ = saved;
  }

  void pointer_right(const Node* n) {
    Ref r = n->kind == Kind::Pointer ? Ref{Kind::Pointer, n->a, templates_} : reference(n);
    if (failed_) return;
    const Frame* saved = templates_;
    templates_ = r.scope;
    if (is_function(r.inner) || is_array(r.inner)) emit(")");
    right(r.inner);
    templates_ = saved;
  }

  void function_right(const Node* fn, u8 extra, bool result = true) {
    params(fn);
    quals(fn->quals | extra);
    if (fn->ref == REF_LVALUE) emit(" &");
    if (fn->ref == REF_RVALUE) emit(" &&");
    if (fn->b) print(fn->b);
    if (fn->a && result) right(fn->a);
  }

  void encoding(const Node* n, bool result) {
    const Frame* saved = templates_;
    if (const Node* t = template_of(n->a)) {
      auto* f = ++frames_ <= MAX_FRAMES ? static_cast<Frame*>(arena_.alloc(sizeof(Frame))) : nullptr;
      if (!f) return fail();
      f->targs = t;
      f->next = templates_;
      templates_ = f;
    }
    const Node* fn = n->b;
    if (fn && fn->a && result) {
      left(fn->a);
      if (!has_right(fn->a)) emit(" ");
    }
    print(n->a);
    if (fn) function_right(fn, 0, result);
    templates_ = saved;
  }

  Arena& arena_;
  const keel::fmt::Sink* out_;
  usize limit_;
  usize len_ = 0;
  usize depth_ = 0;
  usize steps_ = 0;
  char last_ = 0;
  bool failed_ = false;
  bool in_lambda_ = false;
  int pack_index_ = -1;
  u32 pass_;
  const Frame* templates_ = nullptr;
  usize frames_ = 0;
  // The nodes being printed, by depth (1 is the root).
  const Node* stack_[MAX_PRINT_DEPTH + 1] = {};
};

}  // namespace

bool print(Arena& arena, const Node* root, const keel::fmt::Sink* out, usize limit, u32 pass, usize* len) {
  Printer p(arena, out, limit, pass);
  bool ok = p.run(root);
  if (len) *len = p.len();
  return ok;
}

}  // namespace demangle::itanium::detail
