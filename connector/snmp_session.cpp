#include "connector/snmp_session.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "connector/ldap_config.h"
#include "connector/snmp_text.h"

namespace vtx::connector {
namespace {

const oid kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
const oid kSysObjectId[] = {1, 3, 6, 1, 2, 1, 1, 2, 0};
const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
const oid kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5, 0};
const oid kHrSystemNumUsers[] = {1, 3, 6, 1, 2, 1, 25, 1, 5, 0};
const oid kHrSwRunName[] = {1, 3, 6, 1, 2, 1, 25, 4, 2, 1, 2};

// The library reads no configuration or MIB files and writes no state:
// everything it needs comes from our own configuration.  It logs nothing
// either, so that no pass phrase can reach a log.
void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIB_ERRORS, 0);
    netsnmp_set_mib_directory("");
    // Without any handler the library would write to standard error.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_EMERG);
    init_snmp("vtx-connector");
  });
}

// The user-based security model keeps its users, keys included, in one
// list of the library's, and a new session of a user already there keeps the
// old keys: a changed (or wrong) pass phrase would never be tried.  So a
// version 3 session holds this turn from its opening (which also discovers
// the agent's engine) to its closing, and the list is emptied then.  Version
// 3 devices are asked one at a time; each call is bounded, and so is the
// wait for the lock: a worker behind many silent version 3 devices gives
// its device up as not answering rather than outlive its deadline.
// A turn rather than a timed mutex: the wait is bounded either way, and
// this one every thread checker understands.
class UsmTurn {
 public:
  bool Take(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.wait_for(lock, wait, [this] { return !busy_; })) return false;
    busy_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool busy_ = false;
};

UsmTurn& V3Turn() {
  static UsmTurn turn;
  return turn;
}

void ForgetUsmUsers() {
  // The head of the list is always found, so every turn shortens it (the
  // answer of usm_remove_user is the new head, not a success).
  while (usmUser* u = usm_get_userList()) {
    usm_remove_user(u);
    usm_free_user(u);
  }
}

int CodeOfLibraryError(int snmp_errno) {
  switch (snmp_errno) {
    case SNMPERR_TIMEOUT:
      return kRpcServerUnavailable;
    case SNMPERR_AUTHENTICATION_FAILURE:
    case SNMPERR_UNKNOWN_USER_NAME:
    case SNMPERR_UNSUPPORTED_SEC_LEVEL:
    case SNMPERR_USM_AUTHENTICATIONFAILURE:
    case SNMPERR_USM_UNKNOWNSECURITYNAME:
    case SNMPERR_USM_UNSUPPORTEDSECURITYLEVEL:
    case SNMPERR_DECRYPTION_ERR:
    case SNMPERR_USM_DECRYPTIONERROR:
      return kAccessDenied;
    default:
      return kFailed;
  }
}

class Session {
 public:
  Session(const SnmpAgent& agent, uint32_t address) : v3_(agent.v3) {
    InitOnce();
    netsnmp_session s;
    snmp_sess_init(&s);
    char peer[48];
    std::snprintf(peer, sizeof peer, "udp:%u.%u.%u.%u:%d", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255, agent.port);
    s.peername = peer;
    s.timeout = static_cast<long>(agent.timeout_ms) * 1000;
    s.retries = agent.retries;
    std::string auth, priv, why;
    if (!agent.v3) {
      s.version = SNMP_VERSION_2c;
      s.community = reinterpret_cast<u_char*>(const_cast<char*>(agent.community.c_str()));
      s.community_len = agent.community.size();
    } else {
      if (ReadPasswordFile(agent.auth_password_file, &auth, &why) < 0 ||
          ReadPasswordFile(agent.priv_password_file, &priv, &why) < 0 ||
          !V3Keys(&s, agent, auth, priv)) {
        Wipe(&s, &auth, &priv);
        return;
      }
    }
    if (v3_) {
      if (!V3Turn().Take(std::chrono::milliseconds(kMaxSnmpCallMs))) {
        error_ = kRpcServerUnavailable;
        Wipe(&s, &auth, &priv);
        return;
      }
      has_turn_ = true;
    }
    handle_ = snmp_sess_open(&s);
    if (!handle_) error_ = CodeOfLibraryError(s.s_snmp_errno);
    Wipe(&s, &auth, &priv);
  }
  ~Session() {
    if (handle_) snmp_sess_close(handle_);
    if (has_turn_) {
      ForgetUsmUsers();
      V3Turn().Give();
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int error() const { return handle_ ? 0 : error_; }

  // Shortens the tries of the next requests so that they all end within ms.
  void LimitTo(long ms) {
    netsnmp_session* s = snmp_sess_session(handle_);
    const long per_try = std::max(1L, ms / (s->retries + 1)) * 1000;
    s->timeout = std::min(s->timeout, per_try);
  }

  // Sends pdu (always consumed); 0 with *reply, which the caller frees.
  int Ask(netsnmp_pdu* pdu, netsnmp_pdu** reply) {
    *reply = nullptr;
    int status = snmp_sess_synch_response(handle_, pdu, reply);
    if (status == STAT_SUCCESS && *reply && (*reply)->errstat == SNMP_ERR_NOERROR) return 0;
    int code = status == STAT_TIMEOUT ? kRpcServerUnavailable
               : status == STAT_ERROR ? CodeOfLibraryError(snmp_sess_session(handle_)->s_snmp_errno)
                                      : kFailed;
    if (*reply) snmp_free_pdu(*reply);
    *reply = nullptr;
    return code;
  }

 private:
  static bool V3Keys(netsnmp_session* s, const SnmpAgent& agent, const std::string& auth,
                     const std::string& priv) {
    s->version = SNMP_VERSION_3;
    s->securityName = const_cast<char*>(agent.user.c_str());
    s->securityNameLen = agent.user.size();
    s->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
    s->securityAuthProto = usmHMACSHA1AuthProtocol;
    s->securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
    s->securityAuthKeyLen = USM_AUTH_KU_LEN;
    s->securityPrivProto = usmAESPrivProtocol;
    s->securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
    s->securityPrivKeyLen = USM_PRIV_KU_LEN;
    auto* a = reinterpret_cast<u_char*>(const_cast<char*>(auth.data()));
    auto* p = reinterpret_cast<u_char*>(const_cast<char*>(priv.data()));
    return generate_Ku(s->securityAuthProto, s->securityAuthProtoLen, a, auth.size(),
                       s->securityAuthKey, &s->securityAuthKeyLen) == SNMPERR_SUCCESS &&
           generate_Ku(s->securityAuthProto, s->securityAuthProtoLen, p, priv.size(),
                       s->securityPrivKey, &s->securityPrivKeyLen) == SNMPERR_SUCCESS;
  }
  static void Wipe(netsnmp_session* s, std::string* auth, std::string* priv) {
    std::fill(auth->begin(), auth->end(), '\0');
    std::fill(priv->begin(), priv->end(), '\0');
    std::memset(s->securityAuthKey, 0, sizeof s->securityAuthKey);
    std::memset(s->securityPrivKey, 0, sizeof s->securityPrivKey);
  }

  bool v3_;
  bool has_turn_ = false;
  void* handle_ = nullptr;
  int error_ = kFailed;
};

bool Is(const netsnmp_variable_list* v, const oid* name, size_t length) {
  return snmp_oid_compare(v->name, v->name_length, name, length) == 0;
}

// An octet string cut at its first NUL and to limit; empty for another type.
std::string Octets(const netsnmp_variable_list* v, size_t limit) {
  if (v->type != ASN_OCTET_STR || v->val.string == nullptr) return {};
  const char* s = reinterpret_cast<const char*>(v->val.string);
  size_t n = std::min(v->val_len, limit);
  return std::string(s, strnlen(s, n));
}

}  // namespace

int SnmpInventory(const SnmpAgent& agent, uint32_t address, DeviceInventory* out) {
  Session session(agent, address);
  if (int rc = session.error(); rc < 0) return rc;
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  if (!pdu) return kFailed;
  for (auto [name, length] : {std::pair{kSysDescr, OID_LENGTH(kSysDescr)},
                              {kSysObjectId, OID_LENGTH(kSysObjectId)},
                              {kSysUpTime, OID_LENGTH(kSysUpTime)},
                              {kSysName, OID_LENGTH(kSysName)},
                              {kHrSystemNumUsers, OID_LENGTH(kHrSystemNumUsers)}})
    snmp_add_null_var(pdu, name, length);
  netsnmp_pdu* reply = nullptr;
  if (int rc = session.Ask(pdu, &reply); rc < 0) return rc;
  DeviceInventory d;
  WindowsVersion version;
  uint16_t product = 0;
  uint32_t users = 0;
  for (netsnmp_variable_list* v = reply->variables; v; v = v->next_variable) {
    if (Is(v, kSysDescr, OID_LENGTH(kSysDescr))) {
      d.Description = Octets(v, kMaxText);
      version = ParseWindowsDescr(d.Description);
    } else if (Is(v, kSysName, OID_LENGTH(kSysName))) {
      d.ComputerName = Octets(v, kMaxText);
    } else if (Is(v, kSysObjectId, OID_LENGTH(kSysObjectId)) && v->type == ASN_OBJECT_ID &&
               v->val.objid) {
      uint64_t id[MAX_OID_LEN];
      size_t n = std::min(v->val_len / sizeof(oid), size_t{MAX_OID_LEN});
      for (size_t i = 0; i < n; ++i) id[i] = v->val.objid[i];
      product = WindowsProductType(id, n);
    } else if (Is(v, kHrSystemNumUsers, OID_LENGTH(kHrSystemNumUsers)) && v->type == ASN_GAUGE &&
               v->val.integer) {
      users = static_cast<uint32_t>(*v->val.integer);
    }
  }
  snmp_free_pdu(reply);
  // Only a machine that says it is Windows gets Windows data; any other
  // agent gives its description and name and leaves the rest empty.
  if (version.Version != 0) {
    d.Version = version.Version;
    d.BuildNumber = version.Build;
    d.ProductType = product;
    d.UserSearch = users;
  }
  *out = std::move(d);
  return 0;
}

int SnmpProcesses(const SnmpAgent& agent, uint32_t address, std::vector<std::string>* names) {
  names->clear();
  Session session(agent, address);
  if (int rc = session.error(); rc < 0) return rc;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxSnmpCallMs);
  oid last[MAX_OID_LEN];
  size_t last_length = OID_LENGTH(kHrSwRunName);
  std::copy(std::begin(kHrSwRunName), std::end(kHrSwRunName), last);
  for (int request = 0; request < kMaxWalkRequests; ++request) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    session.LimitTo(left);
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    if (!pdu) return kFailed;
    pdu->non_repeaters = 0;
    pdu->max_repetitions = kWalkRepetitions;
    snmp_add_null_var(pdu, last, last_length);
    netsnmp_pdu* reply = nullptr;
    if (int rc = session.Ask(pdu, &reply); rc < 0) {
      names->clear();
      return rc;
    }
    bool more = reply->variables != nullptr;
    for (netsnmp_variable_list* v = reply->variables; v && more; v = v->next_variable) {
      // The walk ends at the table's end, and at a row that does not follow
      // the last one (an agent that loops must not hold us).
      if (v->type == SNMP_ENDOFMIBVIEW ||
          netsnmp_oid_is_subtree(kHrSwRunName, OID_LENGTH(kHrSwRunName), v->name, v->name_length) !=
              0 ||
          snmp_oid_compare(v->name, v->name_length, last, last_length) <= 0 ||
          v->name_length > MAX_OID_LEN || names->size() == kMaxProcesses) {
        more = false;
        break;
      }
      std::copy(v->name, v->name + v->name_length, last);
      last_length = v->name_length;
      if (v->type == ASN_OCTET_STR) names->push_back(Octets(v, kMaxProcessName));
    }
    snmp_free_pdu(reply);
    if (!more) break;
  }
  return 0;
}

}  // namespace vtx::connector
