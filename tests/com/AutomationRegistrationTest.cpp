// The registration state the settings dialog shows, from the activation files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../storage/StorageFixture.h"
#include "com/AutomationRegistration.h"

namespace tavrix {
namespace {

using R = TAutomationRegistration;

class AutomationRegistrationTest : public test::StorageTest {};

TEST_F(AutomationRegistrationTest, StateFollowsTheActivationFiles) {
  const std::string prog = "/opt/tavrix/bin/tavrix";
  EXPECT_EQ(R::State(prog), R::TState::NotRegistered);
  R::Register(prog);
  EXPECT_EQ(R::State(prog), R::TState::Registered);
  EXPECT_EQ(R::State("/usr/bin/tavrix"), R::TState::OtherProgram);  // a moved or second copy
  std::filesystem::remove(R::ServiceFile(CBusNameTavControl));
  EXPECT_EQ(R::State(prog), R::TState::Partial);
  R::Register(prog);
  EXPECT_EQ(R::State(prog), R::TState::Registered);
  R::Unregister();
  EXPECT_EQ(R::State(prog), R::TState::NotRegistered);
  EXPECT_EQ(R::StateText(R::TState::Registered), "Registered");
}

}  // namespace
}  // namespace tavrix
