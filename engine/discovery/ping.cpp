#include "engine/discovery/net_functions.h"

namespace vtx::engine {

int NetFunctions::OpenPing() { return kPingCannotLoad; }
int NetFunctions::ClosePing(bool) { return 0; }
int NetFunctions::Ping(const std::string&, uint32_t, int, int*) { return -1; }
int NetFunctions::PrepareEchoes(const std::vector<EchoRequest>&, uint32_t) { return 0; }
void NetFunctions::DropPreparedEchoes() { prepared_.clear(); }

}  // namespace vtx::engine
