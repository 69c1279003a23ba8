# Fuzz targets of the two readers and of the player's loop settings
# (vorn_fuzz_target, cmake/Vornkit.cmake). In
# the normal build each target is a program that replays its committed corpus,
# run by CTest in both builds (and in the sanitizer pass); configured with
# -DVORN_FUZZ=ON and clang, it is a libFuzzer program instead:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVORN_FUZZ=ON \
#     -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF
# audiofile/fuzz/run-fuzz.sh does that and runs each in turn.
set(VORN_AUDIOFILE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

vorn_fuzz_target(audiofile_wav_fuzz V3
  SOURCES ${VORN_AUDIOFILE_FUZZ_DIR}/WavReaderFuzz.cpp ${VORN_AUDIOFILE_FUZZ_DIR}/FuzzInput.cpp
  LINK vorn_audiofile
  CORPUS ${VORN_AUDIOFILE_FUZZ_DIR}/corpus/wav)
vorn_fuzz_target(audiofile_flac_fuzz V3
  SOURCES ${VORN_AUDIOFILE_FUZZ_DIR}/FlacReaderFuzz.cpp ${VORN_AUDIOFILE_FUZZ_DIR}/FuzzInput.cpp
  LINK vorn_audiofile
  CORPUS ${VORN_AUDIOFILE_FUZZ_DIR}/corpus/flac)
vorn_fuzz_target(audiofile_loop_settings_fuzz
  SOURCES ${VORN_AUDIOFILE_FUZZ_DIR}/LoopSettingsFuzz.cpp
  LINK vorn_decoder
  CORPUS ${VORN_AUDIOFILE_FUZZ_DIR}/corpus/loop)
