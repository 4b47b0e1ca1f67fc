// The libmtp component against the real libmtp speaking USB to emulated phones, through the
// real vantrel executable and the component it carries.
#include <gtest/gtest.h>

#include "file_helpers.h"
#include "job_runner.h"
#include "phone/emulated_phones.h"
#include "program_run.h"

using namespace vantrel::test;
using namespace vantrel::test::phone;

namespace {

class PhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(phones.Ready(&why)) << why;
        storage = folder.path() + "/phone";
        target = folder.path() + "/target";
        std::filesystem::create_directories(storage + "/DCIM/Camera");
        std::filesystem::create_directories(target);
        WriteFile(storage + "/DCIM/Camera/IMG_0001.jpg", "jpeg one");
        WriteFile(storage + "/DCIM/Camera/IMG_0002.jpg", std::string(100000, 'x'));
    }
    PhoneSetup Setup() const {
        PhoneSetup setup;
        setup.storages = {{"Internal shared storage", storage}};
        return setup;
    }
    ProgramRun Run(const std::vector<std::string>& args) { return RunVantrel(args, folder.path()); }

    TempFolder folder;
    EmulatedPhones phones;
    std::string storage, target;
};

TEST_F(PhoneTest, ListsTheConnectedPhone) {
    phones.Plug(Setup());
    const ProgramRun run = Run({"devices"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "Test Phone\n    /Internal shared storage/\n");
}

}  // namespace
