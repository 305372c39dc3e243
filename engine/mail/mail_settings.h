// The mail setting that lives outside EngineData: the placeholder address of
// the To: header ("SMTP_HdrTo" in \Service).
#pragma once

#include <string>

namespace vtx::engine {

// The SMTP_HdrTo string value, or kDefaultHdrTo when it is missing, empty,
// unreadable or holds a line break.
std::string ReadMailHdrTo();

}  // namespace vtx::engine
