/* A host project's first contact with an installed decoder: every public
 * header compiles in its C code, the plug-in loads by the path the package
 * files give, and the entry record answers a size query. ZQ_PLUGIN_PATH and
 * ZQ_EXPECTED_VERSION come from the consumer's build (find_package or
 * pkg-config). */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "zq_audio_decode.h"
#include "zq_channel_process.h"
#include "zq_export.h"
#include "zq_pcm_decoder.h"
#include "zq_secure_memory.h"
#include "zq_version.h"

int main(void)
{
    if (strcmp(ZQ_VERSION_STRING, ZQ_EXPECTED_VERSION) != 0) {
        fprintf(stderr, "consumer: headers say version %s, the package file %s\n", ZQ_VERSION_STRING,
                ZQ_EXPECTED_VERSION);
        return 1;
    }
    void *library = dlopen(ZQ_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "consumer: cannot load %s: %s\n", ZQ_PLUGIN_PATH, dlerror());
        return 1;
    }
    const codec_entry *entry = (const codec_entry *)dlsym(library, "zq_audio_decode_entry");
    if (entry == NULL || entry->init_decoder == NULL || entry->get_max_pcm_out_size == NULL) {
        fprintf(stderr, "consumer: %s has no usable zq_audio_decode_entry\n", ZQ_PLUGIN_PATH);
        dlclose(library);
        return 1;
    }

    wav_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.nChannels = 2;
    fmt.nSamplesPerSec = 48000;
    fmt.wBitsPerSample = 16;
    decode_open_param param;
    memset(&param, 0, sizeof param);
    param.decode_mode = QW_DEC_MODE_RAWPCM;
    param.pCodecPrivateData = &fmt;
    param.u32CodecPrivateDataSize = sizeof fmt;
    void *handle = NULL;
    uint32_t max_out = 0;
    int ok = entry->init_decoder(&handle, &param) == 0 && handle != NULL &&
             entry->get_max_pcm_out_size(handle, &max_out) == 0 && max_out == 960u * 40u;
    if (handle != NULL) {
        entry->de_init(handle);
    }
    if (ok) {
        printf("consumer: %s %s loaded, maximum PCM output for 48 kHz 16-bit stereo: %u bytes\n", entry->name,
               ZQ_VERSION_STRING, (unsigned)max_out);
    } else {
        fprintf(stderr, "consumer: set-up or size query failed (maximum output %u, expected 38400)\n",
                (unsigned)max_out);
    }
    dlclose(library);
    return ok ? 0 : 1;
}
