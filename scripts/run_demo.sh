#!/usr/bin/env bash
# The main job: builds the plug-in and the host program (Release, build/demo)
# and has the host program load libZQ.AUDIO.PCM.decode.so by file name, as
# the host framework does, and decode the bundled samples through it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/ensure_packages.sh

build=build/demo
out=$build/demo-output
mkdir -p "$build" "$out"
log=$build/build.log
echo "=== building the plug-in and zq_pcm_host (Release) in $build ==="
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF &&
       cmake --build "$build" -j "$(nproc)" --target zq_pcm_host; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "build failed (full log: $log)"
  exit 1
fi
host=$build/tools/zq_pcm_host

echo
echo "=== 1. set-up for a 16-bit stereo 48 kHz stream: what the plug-in answers ==="
"$host" info --channels 2 --rate 48000 --bits 16

echo
echo "=== 2. the bundled stereo sample (chirp left, 1 kHz tone right) through the plug-in ==="
"$host" decode samples/chirp_tone_s16_stereo.wav "$out/chirp_tone_decoded.wav"
echo "--- input (A) and output (B) side by side, read back with libsndfile:"
"$host" compare samples/chirp_tone_s16_stereo.wav "$out/chirp_tone_decoded.wav" --from 4800 --frames 6

echo
echo "=== 3. a 6-channel 24-bit sample: stereo downmix and the channels ==="
"$host" decode samples/six_channel_s24_32k.wav "$out/six_channel_downmix.wav" \
  --channels-out "$out/six_channel_blocks.wav"
echo "--- the source (A) and the channels the plug-in returned (B), put back in the file's order"
echo "    (FL FR FC LFE BL BR), shown at 24 bits: 32-bit samples with the 24-bit sample in the high 24 bits:"
"$host" compare samples/six_channel_s24_32k.wav "$out/six_channel_blocks.wav" --from 810 --frames 4 \
  --bits 24

echo
echo "=== 4. the framed stereo stream sample (noise and a gap between frames) ==="
"$host" decode --framed samples/framed_stereo_44k.bin "$out/framed_decoded.wav"

echo
echo "done: the decoded files are in $out"
