// Feature lookup over the arrays real hosts hand: NULL URIs, NULL data and
// lv2file's entry that was never filled in (URI pointing at unreadable memory).
#include "framework/util/HostFeatures.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

namespace vorn {
namespace {

constexpr const char* kMap = "http://lv2plug.in/ns/ext/urid#map";
constexpr const char* kLog = "http://lv2plug.in/ns/ext/log#log";

struct Unreadable
{
    Unreadable() : page(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
    ~Unreadable() { munmap(page, 4096); }
    const char* At(std::size_t offset) const { return static_cast<const char*>(page) + offset; }
    void* page;
};

TEST(HostFeatures, SkipsNullAndUnreadableEntries)
{
    Unreadable garbage;
    ASSERT_NE(garbage.page, MAP_FAILED);
    int mapData = 1, logData = 2;
    // A string whose end runs into the unreadable page: read only as far as it goes.
    char* edge = static_cast<char*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(edge, MAP_FAILED);
    ASSERT_EQ(mprotect(edge + 4096, 4096, PROT_NONE), 0);
    const std::size_t prefix = 10;
    char* cut = edge + 4096 - prefix;
    std::memcpy(cut, kLog, prefix);

    const LV2_Feature nullUri{nullptr, &mapData};
    const LV2_Feature nullData{kMap, nullptr};
    const LV2_Feature wild{garbage.At(0x52), const_cast<char*>(garbage.At(0x80))};
    const LV2_Feature truncated{cut, &logData};
    const LV2_Feature map{kMap, &mapData};
    const LV2_Feature log{kLog, &logData};
    const LV2_Feature* features[] = {&nullUri, &nullData, &wild, &truncated, &map, &log, nullptr};

    EXPECT_EQ(FindHostFeature(features, kMap), &mapData) << "the entry with NULL data is passed over";
    EXPECT_EQ(FindHostFeatureEntry(features, kMap), &nullData) << "the first entry with the URI, data or not";
    EXPECT_EQ(FindHostFeature(features, kLog), &logData);
    EXPECT_EQ(FindHostFeature(features, "http://lv2plug.in/ns/ext/worker#schedule"), nullptr);
    EXPECT_EQ(FindHostFeature(nullptr, kMap), nullptr);
    munmap(edge, 8192);
}

}  // namespace
}  // namespace vorn
