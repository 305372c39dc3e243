// A service manager that plays the engine service for the controller's
// tests: the test sets what each call answers (and changes it from a sleep
// script, "the engine stops now"), and reads back which calls were made.
// One thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/datetime/datetime.h"
#include "platform/service_manager/service_manager.h"

namespace vtx::controller::testing {

using platform::ServiceState;

class FakeServiceManager final : public platform::ServiceManager {
 public:
  // What the calls answer.
  bool defined = true;
  bool start_fails = false;
  ServiceState state_on_start = ServiceState::kRunning;
  ServiceState state = ServiceState::kStopped;  // reported by queries
  uint32_t pid = 4242;
  std::set<int> failing_queries;  // 1-based numbers of the status queries that fail
  bool open_process_fails = false;
  bool terminate_fails = false;

  // What happened.
  std::vector<std::string> calls;
  int queries = 0;
  std::vector<platform::DateTime> terminated_at;  // clock time of each successful terminate

  std::unique_ptr<platform::ServiceHandle> OpenService(const std::string& name,
                                                       std::string* error) override {
    calls.push_back("open " + name);
    if (!defined) {
      *error = "The specified service does not exist as an installed service";
      return nullptr;
    }
    return std::make_unique<Handle>(name);
  }

  bool StartService(platform::ServiceHandle&, std::string* error) override {
    calls.push_back("start");
    if (start_fails) {
      *error = "An instance of the service is already running";
      return false;
    }
    state = state_on_start;
    return true;
  }

  bool QueryServiceStatusEx(platform::ServiceHandle&, platform::ServiceStatusProcess* status,
                            std::string* error) override {
    ++queries;
    if (failing_queries.count(queries)) {
      *error = "query failed";
      return false;
    }
    status->state = state;
    status->process_id = state == ServiceState::kStopped ? 0 : pid;
    return true;
  }

  std::unique_ptr<platform::ProcessHandle> OpenProcess(platform::ServiceHandle&, uint32_t id,
                                                       std::string* error) override {
    calls.push_back("open-process " + std::to_string(id));
    if (open_process_fails || id != pid || state == ServiceState::kStopped) {
      *error = "no such process";
      return nullptr;
    }
    return std::make_unique<Process>(id);
  }

  bool TerminateProcess(platform::ProcessHandle&, int32_t exit_code, std::string* error) override {
    calls.push_back("terminate " + std::to_string(exit_code));
    if (terminate_fails) {
      *error = "access denied";
      return false;
    }
    state = ServiceState::kStopped;
    terminated_at.push_back(platform::Now());
    return true;
  }

  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  class Handle final : public platform::ServiceHandle {
   public:
    explicit Handle(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const override { return name_; }

   private:
    std::string name_;
  };
  class Process final : public platform::ProcessHandle {
   public:
    explicit Process(uint32_t id) : id_(id) {}
    uint32_t ProcessId() const override { return id_; }

   private:
    uint32_t id_;
  };
};

}  // namespace vtx::controller::testing
