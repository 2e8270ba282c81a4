// The host-contract tests' fixture: a temporary directory on drive C (the
// file system's root, as the unit tests leave it), named by DOS paths.
#ifndef PELTRAKE_PLATFORM_FIXTURE_H
#define PELTRAKE_PLATFORM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "host/files.h"
#include "platform/platform.h"
#include "testutil.h"

class PlatformTest : public ::testing::Test {
protected:
    std::string Dos(const std::string &name) { return testutil::DosPath(drive / name); }
    std::string DosDir() { return testutil::DosPath(drive.path()); }
    // The host path of name in drive as the host writes it.
    std::string Host(const std::string &name) {
        std::string path = drive / name;
        for (char &c : path) {
            if (c == '/') c = PathSeparator();
        }
        return path;
    }
    // Makes a working file that holds text.
    TempFile Stage(const std::string &text) {
        TempFile t{-1, 0, false, nullptr};
        EXPECT_TRUE(CreateTemp(DosDir().c_str(), &t, nullptr));
        EXPECT_TRUE(WriteFile(t.handle, text.data(), text.size(), nullptr));
        return t;
    }
    testutil::TempDir drive;
};

#endif
