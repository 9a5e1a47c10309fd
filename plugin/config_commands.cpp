// Codec-level configuration commands, answered without a decoder.
#include <stdint.h>

#include "plugin/diagnostics.h"
#include "plugin/plugin_ops.h"
#include "zq_audio_decode.h"

namespace {

// References against which the host's commands are answered.
constexpr uint32_t kReference = 0x100u;
constexpr uint32_t kAlternateMatchReference = 0x101u;
constexpr uint32_t kQueryFlagReference = 0x121u;

uint32_t low_word(zq_dec_status status) { return static_cast<uint32_t>(static_cast<uint64_t>(status)); }

}  // namespace

// A null record with a known command is refused too: the function is
// exported, so a direct caller gets a status instead of a crash.
extern "C" zq_dec_status null_decode_cmd_process(uint32_t cmd_id, uint32_t reference, decode_config_cmd *cmd) {
    if (cmd_id == DEC_CMD_QUERY_FLAG) {
        if (cmd == nullptr) return DEC_ERR_INVALID_PARAM;
        cmd->value = reference == kQueryFlagReference ? 1u : 0u;
        return 0;
    }
    if (cmd_id == DEC_CMD_MATCH_VALUE) {
        if (cmd == nullptr) return DEC_ERR_INVALID_PARAM;
        return cmd->value == reference ? 0 : DEC_ERR_CMD_MISMATCH;
    }
    return DEC_ERR_INVALID_PARAM;
}

extern "C" zq_dec_status zq_set_config(void *handle, decode_config_cmd *cmd) {
    if (cmd == nullptr) {
        zq::plugin::report_null_pointer();
        return DEC_ERR_INVALID_PARAM;
    }
    if (handle != nullptr) return DEC_ERR_INVALID_PARAM;

    uint32_t r = low_word(null_decode_cmd_process(cmd->cmd_id, kReference, cmd));
    // Success is 0, so the AND is 0 when either reference matches.
    if (cmd->cmd_id == DEC_CMD_MATCH_VALUE) {
        r &= low_word(null_decode_cmd_process(DEC_CMD_MATCH_VALUE, kAlternateMatchReference, cmd));
    }
    return static_cast<zq_dec_status>(static_cast<int32_t>(r));
}
