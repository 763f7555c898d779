#include "platform/posix/copier_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/test_support.h"

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// A file at `path` (folders made as needed) with the given mode.
void Place(const std::string& path, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(WriteFile(path, "#!/bin/sh\n"));
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

TEST(CopierProgramTest, CopierProgramIsFoundBesideTheProgramOrInItsLibexecFolder) {
    struct Case {
        const char* name;
        const char* copierAt;  // relative to the temporary folder; "" for none
        mode_t mode;
        const char* running;   // the running program, relative to it
        const char* expected;  // relative to it; "" for the program itself
    };
    const Case cases[] = {
        {"build tree", "build/tessarine-copier", 0755, "build/TessarineTool",
         "build/tessarine-copier"},
        {"installed", "usr/libexec/tessarine-tool/tessarine-copier", 0755, "usr/bin/TessarineTool",
         "usr/bin/../libexec/tessarine-tool/tessarine-copier"},
        {"none", "", 0, "usr/bin/TessarineTool", ""},
        {"not executable", "usr/bin/tessarine-copier", 0644, "usr/bin/TessarineTool", ""},
        {"a folder of that name", "usr/bin/tessarine-copier/x", 0755, "usr/bin/TessarineTool", ""},
        // An update replaced the running program: the copier beside it is the new version.
        {"program replaced", "usr/bin/tessarine-copier", 0755, "usr/bin/TessarineTool (deleted)",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        fs::create_directories(fs::path(temp.Sub(c.running)).parent_path());
        if (*c.copierAt != '\0') Place(temp.Sub(c.copierAt), c.mode);
        const std::string expected = *c.expected == '\0' ? kThisProgram : temp.Sub(c.expected);
        EXPECT_EQ(expected, CopierProgramFor(temp.Sub(c.running)));
    }
    EXPECT_EQ(kThisProgram, CopierProgramFor(""));
}

TEST(CopierProgramTest, OnlyThisProgramIsLookedUp) {
    EXPECT_EQ("/opt/other/copier", ResolveCopierProgram("/opt/other/copier"));
    EXPECT_EQ("", ResolveCopierProgram(""));
}

}  // namespace
}  // namespace tessarine
