#!/usr/bin/env bash
# Builds the loader fuzz target and runs it for SECONDS (default 330) on seeds
# made from the shared model files (copied to a temporary corpus, never into
# the repository). Usage: neural/fuzz/run-fuzz.sh [SECONDS] [SHARED_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-330}
shared=${2:-${VORN_SHARED_DIR:-$here/../shared}}
build=$here/build-fuzz
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j3 --target neural_loader_fuzz >/dev/null
corpus=$(mktemp -d)
seed() { printf "\\x$(printf %02x "$1")" > "$corpus/$2"; cat "$3" >> "$corpus/$2"; }
for f in wavenet lstm slimmable_wavenet slimmable_container wavenet_condition_dsp wavenet_a2_max BossLSTM-2x8 BossWN-nano; do
  [ -f "$shared/models/nam/$f.nam" ] && seed 0 "$f" "$shared/models/nam/$f.nam"
done
for f in rtneural_lstm_1d rtneural_gru_1d; do
  [ -f "$shared/models/keras/$f.json" ] && seed 1 "$f" "$shared/models/keras/$f.json"
done
printf '\x00{"version":"0.6.0","architecture":"Linear","config":{"receptive_field":3,"bias":true},"weights":[0.5,0.25,0.125,0.1]}' > "$corpus/linear"
# Weights near the float limit: overflow on silence (refused at load), on loud
# input only, or just past the limit (refused as not finite).
tiny_wavenet() {
  printf '\x00{"version":"0.5.4","architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"head_size":1,"channels":1,"kernel_size":1,"dilations":[1],"activation":"Tanh","gated":false,"head_bias":true}],"head":null,"head_scale":%s},"weights":[%s,%s,%s,%s,%s,%s,%s,%s,%s]}' \
    "$1" "$1" "$1" "$1" "$1" "$1" "$1" "$1" "$1" "$1"
}
tiny_wavenet 1e30 > "$corpus/wavenet_1e30"
tiny_wavenet 3.4028235e38 > "$corpus/wavenet_max"
tiny_wavenet -3.4028234e38 > "$corpus/wavenet_min"
tiny_wavenet 3.41e38 > "$corpus/wavenet_past_max"
printf '\x00{"version":"0.5.4","architecture":"LSTM","config":{"input_size":1,"hidden_size":1,"num_layers":1},"weights":[0,0,0,0,0,0,0,0,40,40,40,40,0,0,3.4e38,3.4e38]}' > "$corpus/lstm_max"
printf '\x00{"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":true},"weights":[3.4e38,3.4e38,1e38]}' > "$corpus/linear_max"
printf '\x00{"version":"0.6.0","architecture":"ConvNet","config":{"channels":2,"dilations":[1],"batchnorm":false,"activation":"Tanh"},"weights":[]}' > "$corpus/convnet"
"$build/neural/fuzz/neural_loader_fuzz" "$corpus" -max_total_time="$seconds" -max_len=80000 -rss_limit_mb=3072 -timeout=20 -print_final_stats=1
rm -rf "$corpus"
