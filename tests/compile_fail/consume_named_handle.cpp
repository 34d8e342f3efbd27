// expect: join() consumes the thread handle: call std::move(handle).join()
#include "hesk/thread/mod.h"
void f() {
  auto h = hesk::thread::spawn([] { return 1; });
  (void)h.join();
}
