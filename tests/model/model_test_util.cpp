/*
 * Makes byte arrays from a seeded generator and runs a callable on a thread of its own, waiting
 * for it to end.
 */
#include "tests/model/model_test_util.h"

#include <pthread.h>

#include <random>
#include <stdexcept>

namespace vtx::engine::testing {

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(size);
  // The cast keeps the low 8 bits of each 32-bit draw.
  for (uint8_t& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

namespace {
void* Trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

void RunOnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  // The thread gets only the address of fn, which stays valid because the join below comes before
  // the return.
  int rc = pthread_create(&thread, &attr, Trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("pthread_create failed");
  pthread_join(thread, nullptr);
}

}  // namespace vtx::engine::testing
