// A self-test of a built plug-in, run where it is to be used (a device, an
// emulator, an installed tree). It loads the plug-in the way the host
// framework does (dlopen by path, dlsym of zq_audio_decode_entry) and checks:
//   - the entry record's names, words and operation slots;
//   - raw PCM streams of every configuration (1/2/6/8 channels, 8/16/24 bits,
//     both byte orders, 8 kHz to 192 kHz) and framed streams with noise
//     between frames, fed in packets the way a host feeds them, each frame
//     decoded into a PCM buffer exactly as large as the maximum-output query
//     says and followed by an inaccessible page, and compared with the
//     self-test's own model: PCM bytes, output record, bytes consumed;
//   - the refusals of bad set-ups and bad calls, by status, with records and
//     packets left as they were, and that the plug-in prints only when it
//     refuses something.
// The plug-in's own diagnostic lines are kept off standard output while it
// runs. Needs only the C library and the dynamic loader.
#ifndef ZQ_PLUGIN_SELFTEST_H
#define ZQ_PLUGIN_SELFTEST_H

#include <stdio.h>

// Runs every check on the plug-in at `plugin_path` and writes each failure,
// a summary line per group and the verdict line
//   "selftest: N checks passed, M failed"
// to `log`. Returns 0 when every check passed, 1 otherwise (a plug-in that
// cannot be loaded counts as one failed check).
int run_plugin_selftest(const char *plugin_path, FILE *log);

#endif
