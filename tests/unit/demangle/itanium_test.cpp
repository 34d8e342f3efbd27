// The Itanium C++ demangler: a table over the mangling grammar whose expected texts are
// __cxa_demangle's, names it rejects, and hostile names that must end quickly without output.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "demangle/demangle.h"
#include "demangle/itanium.h"
#include "unit/support/render.h"

namespace {

// The C++ form of `name`, or "<none>" when the demangler declines it; a declined name must
// leave the sink untouched.
std::string cxx(const std::string& name) {
  std::string out;
  auto r = demangle::itanium::write_demangled(keel::fmt::Sink{&out, &hesk_test::STRING_SINK},
                                              keel::Str(name.data(), name.size()));
  if (r.is_none()) {
    EXPECT_EQ(out, "") << name;
    return "<none>";
  }
  EXPECT_TRUE(r->is_ok()) << name;
  return out;
}

struct Case {
  const char* mangled;
  const char* expected;
};

TEST(ItaniumDemangle, GrammarAsTheCxxRuntimePrintsIt) {
  const Case cases[] = {
    // Plain and nested names, substitutions S_/S0_, template parameters T_, packs.
    {"_ZN4shop14checkout_totalEi",
     "shop::checkout_total(int)"},
    {"_Z3runi",
     "run(int)"},
    {"_ZN1A1B1CEv",
     "A::B::C()"},
    {"_ZNKSt6vectorIiSaIiEE4sizeEv",
     "std::vector<int, std::allocator<int> >::size() const"},
    {"_ZNSt6vectorIiSaIiEE9push_backERKi",
     "std::vector<int, std::allocator<int> >::push_back(int const&)"},
    {"_Z1fN1A1BES0_S_",
     "f(A::B, A::B, A)"},
    {"_ZSt4swapIiEvRT_S1_",
     "void std::swap<int>(int&, int&)"},
    {"_ZN1A1BIiE1fIcEEvT_",
     "void A::B<int>::f<char>(char)"},
    {"_Z1fIJicEEvDpRT_",
     "void f<int, char>(int&, char&)"},
    {"_Z1fIiEvDpT_",
     "void f<int>((int)...)"},
    {"_Z1fIJEEvDpT_",
     "void f<>()"},
    {"_ZN4llvm11PassManagerINS_6ModuleENS_15AnalysisManagerIS1_JEEEJEE3runERS1_RS3_",
     "llvm::PassManager<llvm::Module, llvm::AnalysisManager<llvm::Module>>::run(llvm::Module&, llvm::AnalysisManager<llvm::Module>&)"},

    // The std:: abbreviations, in full before a constructor or destructor.
    {"_ZNSsC1Ev",
     "std::basic_string<char, std::char_traits<char>, std::allocator<char> >::basic_string()"},
    {"_ZNSs4_RepE",
     "std::string::_Rep"},
    {"_ZNSiD0Ev",
     "std::basic_istream<char, std::char_traits<char> >::~basic_istream()"},
    {"_ZNSoC2Ev",
     "std::basic_ostream<char, std::char_traits<char> >::basic_ostream()"},
    {"_ZNSdD1Ev",
     "std::basic_iostream<char, std::char_traits<char> >::~basic_iostream()"},
    {"_ZNSaIcEC1Ev",
     "std::allocator<char>::allocator()"},
    {"_ZSdCd",
     "std::iostream(double _Complex)"},
    {"_Z1fSsSiSoSdSaSb",
     "f(std::string, std::istream, std::ostream, std::iostream, std::allocator, std::basic_string)"},

    // Operators, conversions, literal operators, constructors and destructors.
    {"_ZN1AltIiEEvT_",
     "void A::operator< <int>(int)"},
    {"_ZN1AclEv",
     "A::operator()()"},
    {"_ZN1AixEi",
     "A::operator[](int)"},
    {"_ZN1AnwEm",
     "A::operator new(unsigned long)"},
    {"_ZN1AdaEPv",
     "A::operator delete[](void*)"},
    {"_ZN1AssERKS_",
     "A::operator<=>(A const&)"},
    {"_ZN1AcviEv",
     "A::operator int()"},
    {"_ZN1AcvT_IiEEv",
     "A::operator int<int>()"},
    {"_Zli2_xPKcm",
     "operator\"\" _x(char const*, unsigned long)"},
    {"_ZN1AC1ERKS_",
     "A::A(A const&)"},
    {"_ZN1AIiED2Ev",
     "A<int>::~A()"},
    {"_ZN1A1BD0Ev",
     "A::B::~B()"},

    // cv- and ref-qualifiers, declarators: pointers, references, functions, arrays, members.
    {"_ZNK1A1fEv",
     "A::f() const"},
    {"_ZNR1A1fEv",
     "A::f() &"},
    {"_ZNO1A1fEv",
     "A::f() &&"},
    {"_ZNVK1A1fEv",
     "A::f() const volatile"},
    {"_Z1fPKcKPcPVKiPrVKi",
     "f(char const*, char* const, int const volatile*, int const volatile restrict*)"},
    {"_Z1fIRiEvOT_",
     "void f<int&>(int&)"},
    {"_Z1fPFvvEPFviEPPFvvE",
     "f(void (*)(), void (*)(int), void (**)())"},
    {"_Z1fPFPFivEvE",
     "f(int (*(*)())())"},
    {"_Z1fIiEPFivEv",
     "int (*f<int>())()"},
    {"_Z1fKPFvvE",
     "f(void (* const)())"},
    {"_Z1fA3_iPA3_A4_iRA3_i",
     "f(int [3], int (*) [3][4], int (&) [3])"},
    {"_Z1fA3_PFvvE",
     "f(void (* [3])())"},
    {"_Z1fM1AiM1AFviEM1AKFviEM1AFviOE",
     "f(int A::*, void (A::*)(int), void (A::*)(int) const, void (A::*)(int) &&)"},
    {"_Z1fIM1AFviEEvv",
     "void f<void (A::*)(int)>()"},
    {"_Z1fIFviEEvv",
     "void f<void (int)>()"},

    // Lambdas, unnamed types, local names, ABI tags, internal linkage.
    {"_ZZ4mainENKUlvE_clEv",
     "main::{lambda()#1}::operator()() const"},
    {"_ZZ4mainENKUlvE0_clEv",
     "main::{lambda()#2}::operator()() const"},
    {"_ZZ4mainENKUlT_E_clIiEEDaS_",
     "auto main::{lambda(auto:1)#1}::operator()<int>(int) const"},
    {"_ZN1AUt_E",
     "A::{unnamed type#1}"},
    {"_ZN1AUt0_E",
     "A::{unnamed type#2}"},
    {"_ZZ4mainE1x",
     "main::x"},
    {"_ZZ4mainE1x_0",
     "main::x"},
    {"_ZZ4mainEs",
     "main::string literal"},
    {"_ZZ1fIiEvvE1x",
     "f<int>()::x"},
    {"_ZN1A1fB5cxx11Ev",
     "A::f[abi:cxx11]()"},
    {"_ZZ1fvEd_1x",
     "f()::{default arg#1}::x"},
    {"_ZZ1fvEd0_1x",
     "f()::{default arg#2}::x"},
    {"_ZN12_GLOBAL__N_11fEv",
     "(anonymous namespace)::f()"},
    {"_ZL3foov",
     "foo()"},

    // Special names.
    {"_ZTV1A",
     "vtable for A"},
    {"_ZTT1A",
     "VTT for A"},
    {"_ZTI1A",
     "typeinfo for A"},
    {"_ZTS1A",
     "typeinfo name for A"},
    {"_ZThn8_N1A1fEv",
     "non-virtual thunk to A::f()"},
    {"_ZTv0_n24_N1A1fEv",
     "virtual thunk to A::f()"},
    {"_ZTch0_h16_N1A1fEv",
     "covariant return thunk to A::f()"},
    {"_ZTC1B0_1A",
     "construction vtable for A-in-B"},
    {"_ZTH1x",
     "TLS init function for x"},
    {"_ZTW1x",
     "TLS wrapper function for x"},
    {"_ZGV1x",
     "guard variable for x"},
    {"_ZGVZ4mainE1x",
     "guard variable for main::x"},
    {"_ZGR1x",
     "reference temporary #0 for x"},
    {"_ZGTt1fv",
     "transaction clone for f()"},

    // Clone suffixes.
    {"_Z3foov.constprop.0",
     "foo() [clone .constprop.0]"},
    {"_Z3foov.isra.0.cold",
     "foo() [clone .isra.0] [clone .cold]"},
    {"_Z3foov.cold",
     "foo() [clone .cold]"},
    {"_Z3foov.part.0",
     "foo() [clone .part.0]"},
    {"_Z3foov.lto_priv.0",
     "foo() [clone .lto_priv.0]"},

    // Literals.
    {"_Z1fILi5EEvv",
     "void f<5>()"},
    {"_Z1fILj5EEvv",
     "void f<5u>()"},
    {"_Z1fILln5EEvv",
     "void f<-5l>()"},
    {"_Z1fILm5EEvv",
     "void f<5ul>()"},
    {"_Z1fILx5EEvv",
     "void f<5ll>()"},
    {"_Z1fILy5EEvv",
     "void f<5ull>()"},
    {"_Z1fILc65EEvv",
     "void f<(char)65>()"},
    {"_Z1fILb1EEvv",
     "void f<true>()"},
    {"_Z1fILb0EEvv",
     "void f<false>()"},
    {"_Z1fILs5EEvv",
     "void f<(short)5>()"},
    {"_Z1fILf3f800000EEvv",
     "void f<(float)[3f800000]>()"},
    {"_Z1fILDn0EEvv",
     "void f<(decltype(nullptr))0>()"},
    {"_Z1fIL1E3EEvv",
     "void f<(E)3>()"},
    {"_Z1fILPKc0EEvv",
     "void f<(char const*)0>()"},

    // Expressions in template arguments and decltype.
    {"_Z1fIXadL_Z1xEEEvv",
     "void f<&x>()"},
    {"_Z1fIXadL_ZN1A1gEvEEEvv",
     "void f<&A::g>()"},
    {"_Z1fIiEDTplfp_fp_ET_",
     "decltype ({parm#1}+{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTplLi1Efp_ET_",
     "decltype ((1)+{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTcldtfp_5beginEET_",
     "decltype (({parm#1}.begin)()) f<int>(int)"},
    {"_Z1fIiEDTstT_ET_",
     "decltype (sizeof (int)) f<int>(int)"},
    {"_Z1fIiEDTszfp_ET_",
     "decltype (sizeof {parm#1}) f<int>(int)"},
    {"_Z1fIiEDTgtfp_fp_ET_",
     "decltype (({parm#1}>{parm#1})) f<int>(int)"},
    {"_Z1fIiEDTcvT_fp_ET_",
     "decltype ((int){parm#1}) f<int>(int)"},
    {"_Z1fIiEDTscT_fp_ET_",
     "decltype (static_cast<int>({parm#1})) f<int>(int)"},
    {"_Z1fIiEDTngfp_ET_",
     "decltype (-{parm#1}) f<int>(int)"},
    {"_Z1fIiEDTcl1gIT_Efp_EET_",
     "decltype ((g<int>)({parm#1})) f<int>(int)"},
    {"_ZN4llvm10checkedAddIiEENSt9enable_ifIXsr3std9is_signedIT_EE5valueENS_8OptionalIS2_EEE4typeES2_S2_",
     "std::enable_if<std::is_signed<int>::value, llvm::Optional<int> >::type llvm::checkedAdd<int>(int, int)"},
    {"_Z1fIXtl1ALi1EEEEvv",
     "void f<A{1}>()"},

    // Vendor qualifiers and extended types, builtin types.
    {"_Z1fU3fooi",
     "f(int foo)"},
    {"_Z1fPU3fooi",
     "f(int foo*)"},
    {"_Z1fDv4_f",
     "f(float __vector(4))"},
    {"_Z1fCfGf",
     "f(float _Complex, float _Imaginary)"},
    {"_Z1fu3foo",
     "f(foo)"},
    {"_Z1fDnDaDcDiDsDuDhDf",
     "f(decltype(nullptr), auto, decltype(auto), char32_t, char16_t, char8_t, half, decimal32)"},
    {"_Z1fgenowz",
     "f(__float128, long double, __int128, unsigned __int128, wchar_t, ...)"},
    {"_Z1fiz",
     "f(int, ...)"},

    // References to template parameters keep the scope they were first printed in; a template argument's own const is not repeated; an empty pack.
    {"_ZZNSt9once_flag18_Prepare_executionC4IZSt9call_onceIRFvvEJEEvRS_OT_DpOT0_EUlvE_EERS6_ENUlvE_4_FUNEv",
     "std::once_flag::_Prepare_execution::_Prepare_execution<std::call_once<void (&)()>(std::once_flag&, void (&)())::{lambda()#1}>(void (&)())::{lambda()#1}::_FUN()"},
    {"_Z1fIZ1gIiEvOT_E1AERS2_v",
     "g<int>(int&&)::A& f<g<int>(int&&)::A>()"},
    {"_ZN4llvm22containsIrreducibleCFGIPKNS_10BasicBlockEKNS_25ReversePostOrderTraversalIPKNS_8FunctionENS_11GraphTraitsIS7_EEEEKNS_8LoopInfoENS8_IS3_EEEEbRT0_RKT1_",
     "bool llvm::containsIrreducibleCFG<llvm::BasicBlock const*, llvm::ReversePostOrderTraversal<llvm::Function const*, llvm::GraphTraits<llvm::Function const*> > const, llvm::LoopInfo const, llvm::GraphTraits<llvm::BasicBlock const*> >(llvm::ReversePostOrderTraversal<llvm::Function const*, llvm::GraphTraits<llvm::Function const*> > const&, llvm::LoopInfo const&)"},
    {"_ZN4absl7debian36HashOfIJEJNS0_11string_viewEEEEmDpRKT0_",
     "unsigned long absl::debian3::HashOf<, absl::debian3::string_view>(absl::debian3::string_view const&)"},
  };
  for (const Case& c : cases) EXPECT_EQ(cxx(c.mangled), c.expected) << c.mangled;
}

// Type information names a type by its encoding alone (what a foreign exception's report
// prints); expected texts as __cxa_demangle gives them for the same strings.
TEST(ItaniumDemangle, TypeEncodingsAlone) {
  const Case cases[] = {
      {"i", "int"},
      {"PKc", "char const*"},
      {"St13runtime_error", "std::runtime_error"},
      {"N12_GLOBAL__N_13app8DiskFullE", "(anonymous namespace)::app::DiskFull"},
      {"NSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE", "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"},
      {"St6vectorIiSaIiEE", "std::vector<int, std::allocator<int> >"},
      {"_Z1fv", "<none>"},  // a symbol is not a type
      {"ix", "<none>"},     // bytes after the type
      {"", "<none>"},
  };
  for (const Case& c : cases) {
    std::string out;
    auto r = demangle::itanium::write_demangled_type(keel::fmt::Sink{&out, &hesk_test::STRING_SINK},
                                                     keel::Str(c.mangled, strlen(c.mangled)));
    EXPECT_EQ(r.is_none() ? "<none>" : out, c.expected) << c.mangled;
  }
}

TEST(ItaniumDemangle, InvalidNamesAreDeclined) {
  const char* const cases[] = {
      "",  "_Z", "_Z3fo", "_Z1", "main", "i", "_Znot_mangled",
      "_Z1fv.",           // a clone suffix needs a name
      "_Z1fv.A",          // nor upper case
      "_Z1fS_",           // no substitution yet
      "_Z1fIiES1_",       // past the end of the table
      "_Z1fIT_EvT_",      // a template argument that stands for itself
      "_ZTI",             // a special name needs its type
      "_Z1fDF16_",        // not a type __cxa_demangle knows
      "_ZN1A1fEvx\x01",  // bytes after the parameters
  };
  for (const char* name : cases) EXPECT_EQ(cxx(name), "<none>") << name;
}

// The substitution for table entry `i`: "S_", then "S" + base-36 digits of i - 1 + "_".
std::string sub(int i) {
  if (i == 0) return "S_";
  std::string digits;
  for (int v = i - 1;; v /= 36) {
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36]);
    if (v < 36) break;
  }
  return "S" + digits + "_";
}

// Each of these would print far more than the size limit, or nest deeper than the parser or
// the printer allows, so all are declined, each well within a second.
TEST(ItaniumDemangle, HostileNamesEndQuicklyWithoutOutput) {
  std::string deep_pointers = "_Z1f" + std::string(200000, 'P') + "i";
  std::string deep_templates = "_Z1f";
  for (int i = 0; i < 50000; ++i) deep_templates += "1AI";
  deep_templates += "i" + std::string(50000, 'E');
  // Entry 0 is A, entry k >= 1 is A<entry k - 1, entry k - 1>: the text doubles each time.
  std::string doubling = "_Z1f1AIiiE";
  for (int k = 2; k < 64; ++k) doubling += sub(0) + "I" + sub(k - 1) + sub(k - 1) + "E";
  // Each parameter points to the one before: quadratic text, and a printing depth that grows
  // with the name although the parse stays flat.
  std::string pointer_chain = "_Z1fPi";
  for (int k = 1; k < 3000; ++k) pointer_chain += "P" + sub(k - 1);
  std::string back_references = "_Z1f1A";
  for (int i = 0; i < 500000; ++i) back_references += "S_";
  std::string huge_identifier = "_Z1000000" + std::string(1000000, 'a') + "v";
  std::string many_parameters = "_Z1f" + std::string(1000000, 'i');
  for (const std::string* name : {&deep_pointers, &deep_templates, &doubling, &pointer_chain, &back_references,
                                  &huge_identifier, &many_parameters}) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cxx(*name), "<none>") << name->substr(0, 64);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name->substr(0, 64);
  }
}

TEST(ItaniumDemangle, LongNamesWithinTheLimitPrint) {
  // One character short of the limit: 999997 letters and "()".
  std::string name = "_Z999997" + std::string(999997, 'a') + "v";
  std::string out = cxx(name);
  EXPECT_EQ(out.size(), demangle::MAX_SIZE - 1);
  EXPECT_EQ(out.substr(out.size() - 3), "a()");
  // A long but ordinary chain of nested templates (100 deep).
  std::string nested = "_Z1f";
  std::string expected = "f(";
  for (int i = 0; i < 100; ++i) {
    nested += "1AI";
    expected += "A<";
  }
  nested += "i" + std::string(100, 'E');
  expected += "int";
  for (int i = 0; i < 100; ++i) expected += i == 0 ? ">" : " >";
  EXPECT_EQ(cxx(nested), expected + ")");
}

}  // namespace
