# The external decoder stream, audio file metadata and loop settings.
#
# vorn_decoder is what plug-ins link. vorn_decoder_seams is its test-only
# twin (cmake/Vornkit.cmake): the same code with ExternalPrograms.cpp swapped
# for a file that lets tests choose stand-in programs and inject failures.
# Only tests and the seam bundle link the twin; the shipped-library check
# (bundle/tests/check_no_seams.sh) covers the shipped archives.
set(VORN_DECODER_SOURCES
  AudioFileMetadata.cpp
  FfmpegDecoderStream.cpp
  LoopSettings.cpp
  ProgramLauncher.cpp
)
vorn_library(vorn_decoder SOURCES ${VORN_DECODER_SOURCES} ExternalPrograms.cpp LINK marlune_json
  SEAMS SEAM_SWAP ExternalPrograms.cpp tests/ExternalProgramsTestTwin.cpp)

if(VORN_BUILD_TESTS)
  # Stands in for ffmpeg and ffprobe: logs its arguments, writes frames in odd pieces, ignores SIGINT, fails.
  add_executable(vorn_decoder_standin tests/StandIn.cpp)
  _vorn_arch_flags(vorn_decoder_standin base)

  set(VORN_DECODER_TEST_SUPPORT
    tests/DecoderTestSupport.cpp
    ${PROJECT_SOURCE_DIR}/framework/util/tests/ScratchFolder.cpp
  )
  vorn_test(vorn_loop_settings_tests V3 SANITIZE SOURCES tests/LoopSettings_test.cpp LINK vorn_decoder)
  vorn_test(vorn_decoder_tests V3 SANITIZE TSAN
    SOURCES
      tests/FfmpegDecoderStream_test.cpp
      tests/AudioFileMetadata_test.cpp
      tests/ExternalFileNames_test.cpp
      tests/ProgramLauncher_test.cpp
      ${VORN_DECODER_TEST_SUPPORT}
    LINK vorn_decoder_seams
    DEPENDS vorn_decoder_standin DEFINES VORN_DECODER_STANDIN="$<TARGET_FILE:vorn_decoder_standin>"
  )
  vorn_test(vorn_decoder_threads_tests V3 SANITIZE TSAN
    SOURCES tests/DecoderThreads_test.cpp ${VORN_DECODER_TEST_SUPPORT}
    LINK vorn_decoder_seams
    DEPENDS vorn_decoder_standin DEFINES VORN_DECODER_STANDIN="$<TARGET_FILE:vorn_decoder_standin>"
  )
endif()

vorn_benchmark(vorn_decoder_bench SOURCES bench/Decoder_bench.cpp LINK vorn_decoder V3)
