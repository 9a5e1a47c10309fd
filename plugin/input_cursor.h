// The decode call's working copy of the host packet's (payload, payload_len).
#ifndef ZQ_PLUGIN_INPUT_CURSOR_H
#define ZQ_PLUGIN_INPUT_CURSOR_H

#include <stdint.h>

namespace zq::plugin {

// Advanced by the decoder core or the framed stream scanner, then written back
// to the packet as a pair, so payload and payload_len never disagree.
struct input_cursor {
    uint8_t *data;
    int32_t remaining;
};

}  // namespace zq::plugin

#endif
