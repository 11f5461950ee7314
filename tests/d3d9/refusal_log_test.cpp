// SPHERE_D3D9_REFUSALS=1 prints each refusal as one line on standard error;
// any other value, or none, prints nothing. Run in a child process, as the
// variable is read once per process.

#include <cstdio>
#include <string>

#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

struct LogCase {
    const char* name;
    const char* value;  // null: the variable is unset
    bool logs;
};

// Runs the child with standard error captured; false when it cannot be run
// or does not exit 0.
bool RunChild(const char* value, std::string& err) {
    std::string command = "env -u SPHERE_D3D9_REFUSALS ";
    if (value != nullptr) command += std::string("SPHERE_D3D9_REFUSALS='") + value + "' ";
    command += std::string("'") + D3D9_REFUSAL_LOG_CHILD + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char chunk[256];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) err.append(chunk, n);
    return pclose(pipe) == 0;
}

std::string Line(const char* call, d3d9::Refusal id) {
    return std::string("d3d9: ") + call + " refused (" + d3d9::RefusalName(id) + "): " + d3d9::RefusalReason(id) + "\n";
}

TEST(RefusalLogTest, OnlyTheValueOneLogsEachRefusalAsOneLine) {
    const LogCase cases[] = {
        {"one", "1", true},   {"unset", nullptr, false}, {"zero", "0", false},
        {"empty", "", false}, {"yes", "yes", false},     {"eleven", "11", false},
    };
    const std::string expected =
        Line("CreateDevice", d3d9::Refusal::NullOutPointer) + Line("EndScene", d3d9::Refusal::SceneNotOpen);
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string err;
        ASSERT_TRUE(RunChild(c.value, err)) << err;
        EXPECT_EQ(err, c.logs ? expected : std::string());
    }
}

}  // namespace
}  // namespace d3d9_test
