// Configuration commands: the host's view through the entry record, and
// null_decode_cmd_process called directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "stdout_capture.h"
#include "zq_audio_decode.h"

namespace {

// Pins what set_config in the entry record and null_decode_cmd_process answer to a configuration
// command. Tables of ids and values go through guarded(), which builds a record with two sentinel
// words behind it; the call runs inside capture_stdout, and status, printed text, record and
// sentinels are then compared. Through the entry record the caller supplies only a handle and a
// record, while the direct calls also pass the id and a reference, so the tables show which inputs
// decide the answer.
const codec_entry &entry = zq_audio_decode_entry;

// The command record followed by host words that must never be touched.
struct GuardedCmd {
    decode_config_cmd cmd;
    // The two patterns are bitwise complements, so one constant written over both words changes at
    // least one of them.
    uint32_t after[2];
};

GuardedCmd guarded(uint32_t id, uint32_t value) { return {{id, value}, {0xAAAAAAAAu, 0x55555555u}}; }

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

TEST(ConfigCommands, NetEffectThroughTheEntryRecord) {
    // The ids are literals, not the header's names, so a header constant that changed its value
    // would show up as a failure here.
    const uint32_t kMatch = 0xFFFF1000u, kQuery = 0xFFFF1003u;
    struct Row {
        uint32_t id, value_before;
        uint64_t status;  // as the host sees the 64-bit status
        uint32_t value_after;
    };
    // A match command passes for 0x100 and 0x101 and leaves the value alone whether it passes or
    // not. A query overwrites whatever value it was given with 0, and an unknown id leaves the
    // record as it was.
    const Row rows[] = {
        {kMatch, 0x100, 0, 0x100},
        {kMatch, 0x101, 0, 0x101},
        {kMatch, 0x102, 0xFFFFFFFF80001005ull, 0x102},
        {kMatch, 0, 0xFFFFFFFF80001005ull, 0},
        {kMatch, 0xFFFFFFFFu, 0xFFFFFFFF80001005ull, 0xFFFFFFFFu},
        {kQuery, 5, 0, 0},
        {kQuery, 1, 0, 0},
        {kQuery, 0x121, 0, 0},
        {0xFFFF1001u, 7, 0xFFFFFFFF80001001ull, 7},
        {0xFFFF1002u, 7, 0xFFFFFFFF80001001ull, 7},
        {0, 0x100, 0xFFFFFFFF80001001ull, 0x100},
        {0xFFFFFFFFu, 0x101, 0xFFFFFFFF80001001ull, 0x101},
    };
    for (const Row &row : rows) {
        GuardedCmd g = guarded(row.id, row.value_before);
        // No row expects 1, so a call that did not run cannot pass for a success.
        zq_dec_status status = 1;
        const std::string out = zq_test::capture_stdout([&] { status = entry.set_config(nullptr, &g.cmd); });
        const std::string what = "cmd " + hex(row.id) + ", value " + hex(row.value_before);
        // All 64 bits are compared: an error code must arrive as 0xFFFFFFFF80001005, and a
        // zero-extended 0x80001005 would fail.
        EXPECT_EQ(static_cast<uint64_t>(status), row.status) << what;
        EXPECT_EQ(out, "") << what;
        EXPECT_EQ(g.cmd.cmd_id, row.id) << what;
        EXPECT_EQ(g.cmd.value, row.value_after) << what;
        EXPECT_EQ(g.after[0], 0xAAAAAAAAu) << what;
        EXPECT_EQ(g.after[1], 0x55555555u) << what;
    }
}

TEST(ConfigCommands, CommandsToADecoderAreRefused) {
    // Supplies a non-null address and nothing more; there are no decoder fields behind it to read.
    int decoder_stand_in = 0;
    const uint32_t ids[] = {DEC_CMD_MATCH_VALUE, DEC_CMD_QUERY_FLAG, 0};
    for (const uint32_t id : ids) {
        // A match on 0x100 succeeds without a handle, so a refusal here is due to the handle.
        GuardedCmd g = guarded(id, 0x100);
        zq_dec_status status = 0;
        const std::string out = zq_test::capture_stdout([&] { status = entry.set_config(&decoder_stand_in, &g.cmd); });
        EXPECT_EQ(status, DEC_ERR_INVALID_PARAM) << hex(id);
        EXPECT_EQ(out, "") << hex(id);
        EXPECT_EQ(g.cmd.cmd_id, id) << hex(id);
        EXPECT_EQ(g.cmd.value, 0x100u) << hex(id);
    }

    // The record is tested first, with or without a handle.
    void *const handles[] = {nullptr, &decoder_stand_in};
    for (void *handle : handles) {
        zq_dec_status status = 0;
        const std::string out = zq_test::capture_stdout([&] { status = entry.set_config(handle, nullptr); });
        EXPECT_EQ(status, DEC_ERR_INVALID_PARAM) << (handle ? "with handle" : "without handle");
        // A refused handle prints nothing, so this text in the case with a handle shows that the
        // null record was noticed first. The space before the newline is part of the comparison.
        EXPECT_EQ(out, "NULL pointer \n") << (handle ? "with handle" : "without handle");
    }
}

TEST(ConfigCommands, DirectCallsAnswerAgainstTheGivenReference) {
    struct Row {
        uint32_t id, reference, value_before;
        zq_dec_status status;
        uint32_t value_after;
    };
    // The query answer follows the reference, not the old value: 0x121 gives 1 and 0x120 gives 0,
    // though they differ only in the lowest bit. A match compares the value with the reference, so
    // 0 against 0 passes.
    const Row rows[] = {
        {DEC_CMD_QUERY_FLAG, 0x121, 0, 0, 1},
        {DEC_CMD_QUERY_FLAG, 0x121, 0xFFFFFFFFu, 0, 1},
        {DEC_CMD_QUERY_FLAG, 0x120, 7, 0, 0},
        {DEC_CMD_QUERY_FLAG, 0x100, 1, 0, 0},
        {DEC_CMD_MATCH_VALUE, 0x55, 0x55, 0, 0x55},
        {DEC_CMD_MATCH_VALUE, 0x55, 0x56, DEC_ERR_CMD_MISMATCH, 0x56},
        {DEC_CMD_MATCH_VALUE, 0, 0, 0, 0},
        {0xFFFF1001u, 0x121, 9, DEC_ERR_INVALID_PARAM, 9},
        {0, 0, 0, DEC_ERR_INVALID_PARAM, 0},
    };
    for (const Row &row : rows) {
        GuardedCmd g = guarded(0xDEADBEEFu, row.value_before);  // the id comes from the argument
        zq_dec_status status = 1;
        const std::string out =
            zq_test::capture_stdout([&] { status = null_decode_cmd_process(row.id, row.reference, &g.cmd); });
        const std::string what = "cmd " + hex(row.id) + ", reference " + hex(row.reference);
        EXPECT_EQ(status, row.status) << what;
        EXPECT_EQ(out, "") << what;
        EXPECT_EQ(g.cmd.cmd_id, 0xDEADBEEFu) << what;
        EXPECT_EQ(g.cmd.value, row.value_after) << what;
        EXPECT_EQ(g.after[0], 0xAAAAAAAAu) << what;
        EXPECT_EQ(g.after[1], 0x55555555u) << what;
    }
}

TEST(ConfigCommands, DirectCallWithoutARecordIsRefused) {
    const uint32_t ids[] = {DEC_CMD_QUERY_FLAG, DEC_CMD_MATCH_VALUE, 0xFFFF1001u};
    for (const uint32_t id : ids) {
        zq_dec_status status = 0;
        const std::string out = zq_test::capture_stdout([&] { status = null_decode_cmd_process(id, 0x121, nullptr); });
        EXPECT_EQ(status, DEC_ERR_INVALID_PARAM) << hex(id);
        // Unlike set_config, the direct call refuses a null record without printing.
        EXPECT_EQ(out, "") << hex(id);
    }
}

}  // namespace
