# The file engine's tests. All link the engine's test twin (stand-in ffmpeg,
# test data instead of decoding); those that start the engine's thread run in
# the ThreadSanitizer pass too. The twin's own declarations (Test_SetFileData)
# are visible with VORN_SEAMS.
set(VORN_FILEENGINE_TEST_SETTINGS
  DEPENDS vorn_decoder_standin audiofile-info
  DEFINES VORN_SEAMS=1 VORN_DECODER_STANDIN="$<TARGET_FILE:vorn_decoder_standin>"
    VORN_AUDIOFILE_INFO="$<TARGET_FILE:audiofile-info>")
set(VORN_FILEENGINE_TEST_SUPPORT
  tests/FileEngineTestSupport.cpp
  tests/RecordedFiles.cpp
  tests/DecoderTestSupport.cpp
  ${PROJECT_SOURCE_DIR}/framework/util/tests/ScratchFolder.cpp
)
vorn_test(vorn_fileengine_tests V3 SANITIZE TSAN
  SOURCES
    tests/FileEnginePlayback_test.cpp
    tests/FileEngineStates_test.cpp
    tests/FileEngineRecording_test.cpp
    tests/FileEngineBadInput_test.cpp
    tests/FileEngineFiles_test.cpp
    ${VORN_FILEENGINE_TEST_SUPPORT}
  LINK vorn_fileengine_seams vorn_test_signals
  ${VORN_FILEENGINE_TEST_SETTINGS})
vorn_test(vorn_fileengine_threads_tests SANITIZE TSAN
  SOURCES tests/FileEngineThreads_test.cpp ${VORN_FILEENGINE_TEST_SUPPORT}
  LINK vorn_fileengine_seams vorn_test_signals
  ${VORN_FILEENGINE_TEST_SETTINGS})
# The audio thread's calls under the real-time check (its own program: the
# check replaces the allocator).
vorn_test(vorn_fileengine_realtime_tests
  SOURCES tests/FileEngineRealTime_test.cpp ${VORN_FILEENGINE_TEST_SUPPORT}
  LINK vorn_fileengine_seams vorn_test_signals vorn_rtcheck
  ${VORN_FILEENGINE_TEST_SETTINGS})
