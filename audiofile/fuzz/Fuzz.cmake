# Fuzz targets of the two readers. In the normal build each target is a
# program that replays its committed corpus, run by CTest in both builds (and
# in the sanitizer pass); configured with -DVORN_FUZZ=ON and clang, it is a
# libFuzzer program instead:
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -DVORN_FUZZ=ON -DVORN_SANITIZE=ON \
#     -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF
# audiofile/fuzz/run-fuzz.sh does that and runs both.
set(VORN_AUDIOFILE_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(VORN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "VORN_FUZZ needs clang (libFuzzer); the audio-file fuzz targets replay their corpus only")
endif()
set(_audiofile_libfuzzer OFF)
if(VORN_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(_audiofile_libfuzzer ON)
  target_compile_options(vorn_audiofile PRIVATE -fsanitize=fuzzer-no-link)
endif()

function(audiofile_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES" ${ARGN})
  set(arches base v3)
  if(_audiofile_libfuzzer)
    set(arches base)
  endif()
  foreach(arch IN LISTS arches)
    _vorn_arch_suffix(${arch} sfx)
    set(t ${name}${sfx})
    add_executable(${t} ${ARG_SOURCES} ${VORN_AUDIOFILE_FUZZ_DIR}/FuzzInput.cpp)
    _vorn_arch_flags(${t} ${arch})
    target_link_libraries(${t} PRIVATE vorn_audiofile${sfx})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
    if(_audiofile_libfuzzer)
      target_compile_options(${t} PRIVATE -fsanitize=fuzzer)
      target_link_options(${t} PRIVATE -fsanitize=fuzzer)
    else()
      target_sources(${t} PRIVATE ${VORN_AUDIOFILE_FUZZ_DIR}/ReplayMain.cpp)
      if(VORN_BUILD_TESTS)
        add_test(NAME ${t}_corpus COMMAND ${t} ${ARG_CORPUS})
        set(labels unit fuzz-corpus)
        if(arch STREQUAL "base")
          list(APPEND labels sanitize)
          set_property(GLOBAL APPEND PROPERTY VORN_SANITIZE_TESTS ${t})
        endif()
        set_tests_properties(${t}_corpus PROPERTIES LABELS "${labels}")
      endif()
    endif()
  endforeach()
endfunction()

audiofile_fuzz_target(audiofile_wav_fuzz
  SOURCES ${VORN_AUDIOFILE_FUZZ_DIR}/WavReaderFuzz.cpp
  CORPUS ${VORN_AUDIOFILE_FUZZ_DIR}/corpus/wav)
audiofile_fuzz_target(audiofile_flac_fuzz
  SOURCES ${VORN_AUDIOFILE_FUZZ_DIR}/FlacReaderFuzz.cpp
  CORPUS ${VORN_AUDIOFILE_FUZZ_DIR}/corpus/flac)
