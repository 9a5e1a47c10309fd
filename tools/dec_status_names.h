// Names of the entry record's statuses, for messages a person reads.
#ifndef ZQ_TOOLS_DEC_STATUS_NAMES_H
#define ZQ_TOOLS_DEC_STATUS_NAMES_H

#include <string>

#include "zq_audio_decode.h"

namespace zq_host {

// "OK" for 0, "DEC_ERR_NOT_ENOUGH_DATA (0x80001003)" for a known code, and
// "unknown status 0x..." (all 64 bits) for anything else.
std::string dec_status_name(zq_dec_status status);

}  // namespace zq_host

#endif
