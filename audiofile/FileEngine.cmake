# The background file engine: the play/record engine of the file player and
# the recorders (Lv2AudioFileProcessor), its background thread, the reader of
# the cued file and the recording take.
#
# vorn_fileengine is what plug-ins link. vorn_fileengine_seams is its
# test-only twin: it links the decoder's twin (stand-in ffmpeg, injected
# failures) and offers Test_SetFileData, which streams test data instead of
# decoding files. Only tests and the seam bundle link it.
vorn_library(vorn_fileengine
  SOURCES
    BgFileReader.cpp
    FileEngineBackground.cpp
    Lv2AudioFileProcessor.cpp
    Lv2AudioFileProcessorCommands.cpp
    Lv2AudioFileProcessorPlayback.cpp
    Lv2AudioFileProcessorRecording.cpp
    Lv2AudioFileProcessorReplies.cpp
    Lv2AudioFileProcessorTransport.cpp
    RecordingTake.cpp
  LINK vorn_audiofile vorn_decoder vorn_util
  SEAMS)

if(VORN_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/FileEngineTests.cmake)
endif()
# Audio-thread cost per block, cue latency and background CPU (the twin
# streams test data for the audio-thread figures; files use the real ffmpeg).
vorn_benchmark(vorn_fileengine_bench V3
  SOURCES bench/FileEngine_bench.cpp tests/FileEngineTestSupport.cpp tests/RecordedFiles.cpp
    ${PROJECT_SOURCE_DIR}/framework/util/tests/ScratchFolder.cpp
  LINK vorn_fileengine_seams vorn_test_signals
  DEFINES VORN_SEAMS=1)
