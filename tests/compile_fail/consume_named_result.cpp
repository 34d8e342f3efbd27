// expect: unwrap() consumes the Result: call std::move(r).unwrap()
#include "keel/result.h"
int f(keel::Result<int, int> r) { return r.unwrap(); }
