// Ports on an address of the test (127.0.0.x, or one inside its own
// namespace) in three states, each held by a socket of the test:
// open (listening), closed (bound but not listening, so the kernel refuses)
// and silent (a listener whose accept queue is full, so the kernel drops
// further SYNs and the caller waits).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vtx::engine::testing {

class TestPorts {
 public:
  explicit TestPorts(std::string address) : address_(std::move(address)) {}
  ~TestPorts();
  TestPorts(const TestPorts&) = delete;
  TestPorts& operator=(const TestPorts&) = delete;

  const std::string& address() const { return address_; }
  // Each returns the port number, or 0 when the socket could not be made.
  uint16_t Open();
  uint16_t Closed();
  uint16_t Silent();
  // Accepts the connection that fills the last silent port's queue, which
  // then takes the next SYN.  Call once, from any one thread.
  void AcceptQueued();

 private:
  // A TCP socket bound to address_ on a free port; -1 on failure.
  int Bound(uint16_t* port);
  std::string address_;
  std::vector<int> fds_;
  int silent_ = -1;
};

}  // namespace vtx::engine::testing
