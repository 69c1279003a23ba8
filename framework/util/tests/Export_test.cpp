#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The probe module is linked like the shipped library: the utilities archive
// whole, hidden visibility, the library's version script.
class ExportTest : public testing::Test
{
protected:
    void SetUp() override
    {
        handle = dlopen(VORN_EXPORT_PROBE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
    }
    void* handle = nullptr;
};

TEST_F(ExportTest, PlotArrayIsExportedWithVersion1_0)
{
    EXPECT_NE(dlvsym(handle, "plotArray", "VERS_1.0"), nullptr) << dlerror();
}

// The module's whole dynamic interface, as nm lists it (addresses dropped).
TEST(ExportProbe, DefinesNoOtherDynamicSymbol)
{
    FILE* pipe = popen("nm -D --defined-only " VORN_EXPORT_PROBE " 2>/dev/null", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe))
    {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        const auto space = text.find(' ');
        symbols.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    const int status = pclose(pipe);
    if (symbols.empty() && status != 0)
        GTEST_SKIP() << "nm (binutils) is not available to list the dynamic symbols";
    EXPECT_EQ(symbols, (std::set<std::string>{"A VERS_1.0", "T plotArray@@VERS_1.0"}));
}

}  // namespace
