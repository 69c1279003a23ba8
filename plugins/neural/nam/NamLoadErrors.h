// The texts the neural amp modeller logs when a model cannot be loaded, built
// without allocating (some are built on the audio thread):
//   worker load:       Can't load model "<stem>".   (the stem quoted, \" and \\ escaped)
//   synchronous load:  can't load model <stem>
// where <stem> is the file name without its extension.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorn::nam_impl {

// [any] The file name of `path` without its extension, as std::filesystem's
// stem() gives it for a POSIX path ("a/b.nam" -> "b", "a/.hidden" -> ".hidden").
std::string_view FileStem(std::string_view path);

// [any] Writes the message for `path` into `out` (NUL-terminated, cut to fit
// `capacity`) and returns its length.
std::size_t FormatWorkerLoadError(char* out, std::size_t capacity, std::string_view path);
std::size_t FormatSyncLoadError(char* out, std::size_t capacity, std::string_view path);

// [any] Model "<name>" gave output that is not finite: silenced and restarted.
std::size_t FormatModelNotFinite(char* out, std::size_t capacity, std::string_view modelName);

}  // namespace vorn::nam_impl
