/*
 * Turns a decoder status into text for messages: zero gives OK, a listed code its name and low 32
 * bits, another value all 64 bits in hex.
 */
#include "dec_status_names.h"

#include <cinttypes>
#include <cstdio>

namespace zq_host {

std::string dec_status_name(zq_dec_status status)
{
    struct Named {
        zq_dec_status code;
        const char *name;
    };
    static const Named kNames[] = {
        {DEC_ERR_UNDEFINED, "DEC_ERR_UNDEFINED"},
        {DEC_ERR_INVALID_PARAM, "DEC_ERR_INVALID_PARAM"},
        {DEC_ERR_DECODE_FAILED, "DEC_ERR_DECODE_FAILED"},
        {DEC_ERR_NOT_ENOUGH_DATA, "DEC_ERR_NOT_ENOUGH_DATA"},
        {DEC_ERR_RESERVED_4, "DEC_ERR_RESERVED_4"},
        {DEC_ERR_CMD_MISMATCH, "DEC_ERR_CMD_MISMATCH"},
    };
    if (status == 0) {
        return "OK";
    }
    char text[64];
    for (const Named &entry : kNames) {
        // The match is on the whole status, so a value that shares only its low 32 bits with a
        // listed code is still reported as unknown.
        if (entry.code == status) {
            std::snprintf(text, sizeof text, "%s (0x%08" PRIx32 ")", entry.name,
                          static_cast<uint32_t>(static_cast<uint64_t>(status)));
            return text;
        }
    }
    std::snprintf(text, sizeof text, "unknown status 0x%016" PRIx64, static_cast<uint64_t>(status));
    return text;
}

}  // namespace zq_host
