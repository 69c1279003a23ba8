// Hostile input: random bytes, mutated documents, deep nesting and long runs never crash, hang
// or escape as anything but the documented exceptions.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/json/fuzz/JsonFuzzTarget.h"
#include "framework/json/tests/JsonTestSupport.h"

namespace marlune {
namespace {

using test::FailureOf;

// Feeds the JSON reader broken or extreme text and checks that it gives an answer or a documented
// error. The first two tests send generated text through a fuzz entry point, with fixed seeds so
// that a failure repeats on the next run. The others build nested or very long documents and
// compare the text from FailureOf, which is the exception's message or "(no error)". Nesting is
// tried through json_variant and through skip_property, since both have to respect
// json_reader::kMaxDepth.
void RunFuzzTarget(const std::string& text)
{
    fuzz::JsonFuzzOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(JsonRobustness, RandomBytes)
{
    std::mt19937 random(1);
    // Three bytes in four come from this set, so pieces such as true, null, NaN, comments and
    // escapes turn up far more often than in uniform noise.
    const std::string alphabet = "{}[]\"',:/*\\ntrufalsNIy0123456789.eE+-u \t\r\n\f";
    for (int n = 0; n < 3000; ++n)
    {
        std::string text;
        const int length = static_cast<int>(random() % 64);
        for (int i = 0; i < length; ++i)
        {
            if (random() % 4 == 0)
                text.push_back(static_cast<char>(random()));
            else
                text.push_back(alphabet[random() % alphabet.size()]);
        }
        ASSERT_NO_FATAL_FAILURE(RunFuzzTarget(text)) << text;
    }
}

TEST(JsonRobustness, MutatedDocuments)
{
    const std::string seeds[] = {
        R"({"timebase": {"units": 0, "tempo": 120, "timeSignature": {"numerator": 4, "denominator": 4}},
            "loopParameters": {"start": 0, "loopEnable": false, "loopStart": 0, "loopEnd": 0}})",
        R"({"hidden_size": 20, "model": "SimpleRNN", "state_dict": {"rec.weight_ih_l0": [[0.5], [-1e-3]],
            "rec.bias_ih_l0": [1, 2, NaN, -Infinity]}})",
        R"({"a": "\ud83d\ude00\u00e9\n", 'b': [true, false, null, /* c */ 1.5e+3, -0], "c": {"d": {}}} // end)",
    };
    std::mt19937 random(2);
    for (const auto& seed : seeds)
    {
        for (int n = 0; n < 2000; ++n)
        {
            std::string text = seed;
            for (unsigned edits = 1 + random() % 4; edits > 0; --edits)
            {
                // The position may equal the length, which lets the insertion append; it also
                // keeps the divisor above zero once the text has been erased to nothing.
                const std::size_t at = random() % (text.size() + 1);
                switch (random() % 3)
                {
                case 0:
                    if (at < text.size())
                        text.erase(at, 1 + random() % 3);
                    break;
                case 1: text.insert(at, 1, static_cast<char>(random())); break;
                default:
                    // Writing a non-zero byte at text[size()] is undefined, so the end position is
                    // skipped.
                    if (at < text.size())
                        text[at] = static_cast<char>(random());
                    break;
                }
            }
            ASSERT_NO_FATAL_FAILURE(RunFuzzTarget(text)) << text;
        }
    }
}

// Repeats open, adds a single 1 and repeats close: two levels of [ and ] give [[1]]. An opening
// such as [{"k": starts two containers for each level counted.
std::string Nested(int levels, const char* open, const char* close)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += "1";
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

TEST(JsonRobustness, NestingUpToTheLimitIsRead)
{
    const std::string arrays = Nested(json_reader::kMaxDepth, "[", "]");
    const std::string objects = Nested(json_reader::kMaxDepth, "{\"k\":", "}");
    EXPECT_EQ(FailureOf(arrays, [](json_reader& r) { json_variant v(r); }), "(no error)");
    EXPECT_EQ(FailureOf(arrays, [](json_reader& r) { r.skip_property(); }), "(no error)");
    EXPECT_EQ(FailureOf(objects, [](json_reader& r) { json_variant v(r); }), "(no error)");
    EXPECT_EQ(FailureOf(objects, [](json_reader& r) { r.skip_property(); }), "(no error)");
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer makes stack frames larger, so its builds get 64 MiB (64 * 2^20 bytes) in place
// of 1 MiB.
constexpr std::size_t kDeepReadStack = 64u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kDeepReadStack = 64u << 20;
#else
constexpr std::size_t kDeepReadStack = 1u << 20;
#endif
#else
constexpr std::size_t kDeepReadStack = 1u << 20;
#endif

TEST(JsonRobustness, NestingAtTheLimitFitsAOneMegabyteStack)
{
    // Objects and arrays alternating, the costliest nesting, read on a thread whose stack is far
    // smaller than the usual 8 MiB.
    struct Job
    {
        std::string text;
        std::string outcome;
    } job;
    // Each round opens an array and an object, so half of kMaxDepth rounds reach the limit: 500
    // rounds for 1000 levels.
    for (int i = 0; i < json_reader::kMaxDepth / 2; ++i)
        job.text += "[{\"k\":";
    job.text += "1";
    for (int i = 0; i < json_reader::kMaxDepth / 2; ++i)
        job.text += "}]";
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kDeepReadStack);
    pthread_t thread;
    // A failed start leaves the test here, before pthread_join could use a thread id that was
    // never set.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* argument) -> void* {
                      auto* job = static_cast<Job*>(argument);
                      // The value is destroyed at the end of this lambda, so taking the nested
                      // containers apart must fit the small stack as well.
                      job->outcome = FailureOf(job->text, [](json_reader& r) {
                          json_variant value(r);
                          r.skip_whitespace();
                      });
                      return nullptr;
                  },
                  &job),
              0);
    // job lives on this stack and the thread writes to it, so the join must come before outcome is
    // read and before job goes away.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(job.outcome, "(no error)");
}

TEST(JsonRobustness, DeeperNestingIsAFormatError)
{
    const std::string expected = "Nesting deeper than 1000 levels, near: '";
    // One level too many checks the exact boundary; a million shows that the depth check stops the
    // descent before the stack runs out.
    for (const int levels : {json_reader::kMaxDepth + 1, 1000000})
    {
        for (const auto& text :
             {Nested(levels, "[", "]"), Nested(levels, "{\"k\":", "}"), Nested(levels, "[{\"k\":", "}]")})
        {
            const std::string variant = FailureOf(text, [](json_reader& r) { json_variant v(r); });
            const std::string skipped = FailureOf(text, [](json_reader& r) { r.skip_property(); });
            EXPECT_EQ(variant.substr(0, expected.size()), expected) << levels;
            EXPECT_EQ(skipped.substr(0, expected.size()), expected) << levels;
        }
    }
    // Unclosed brackets only.
    EXPECT_EQ(
        FailureOf(std::string(1000000, '['), [](json_reader& r) { json_variant v(r); }).substr(0, expected.size()),
        expected);
}

TEST(JsonRobustness, LongRunsAreReadInLinearTime)
{
    // Each of these is a megabyte or more; quadratic work or a recursion per byte would show
    // as a hang or a crash.
    const std::size_t n = 1 << 20;
    EXPECT_EQ(FailureOf("\"" + std::string(n, 'a') + "\"",
                        [](json_reader& r) { EXPECT_EQ(r.read_string().size(), 1u << 20); }),
              "(no error)");
    EXPECT_EQ(FailureOf(std::string(n, ' ') + "1", [](json_reader& r) { json_variant v(r); }), "(no error)");
    EXPECT_EQ(FailureOf("/*" + std::string(n, '*') + "*/ 1", [](json_reader& r) { json_variant v(r); }), "(no error)");
    std::string nestedComment;
    // 262,144 openings and as many closings. The 2 is reached only if comments nest and each
    // opening is matched.
    for (std::size_t i = 0; i < n / 4; ++i)
        nestedComment += "/*";
    for (std::size_t i = 0; i < n / 4; ++i)
        nestedComment += "*/";
    EXPECT_EQ(FailureOf(nestedComment + "2", [](json_reader& r) { json_variant v(r); }), "(no error)");
    EXPECT_EQ(FailureOf(std::string(n, 'a'), [](json_reader& r) { r.read_boolean(); }).substr(0, 19),
              "Format error. Expec");
    EXPECT_EQ(FailureOf(std::string(n, '7'), [](json_reader& r) { json_variant v(r); }), "Invalid format.");

    std::string manyKeys = "{";
    // Every pair ends in a comma, so the text closes with ,} and the reader has to accept that.
    for (std::size_t i = 0; i < 100000; ++i)
        manyKeys += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    manyKeys += "}";
    std::istringstream input(manyKeys);
    json_reader reader(input);
    const json_variant object(reader);
    EXPECT_EQ(object.size(), 100000u);

    // Malformed comments after an error cannot make the error report recurse.
    std::string slashes = "x";
    // The report starts after the x and must quote only a short piece of the remaining megabyte.
    for (std::size_t i = 0; i < n / 2; ++i)
        slashes += "/q";
    EXPECT_EQ(FailureOf(slashes, [](json_reader& r) { r.consume('{'); }),
              "Invalid file format, near: '/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q/q'.");
}

}  // namespace
}  // namespace marlune
