// Gives every core test binary a settings home of its own.
#include "CoreTestSupport.h"

namespace {

[[maybe_unused]] ::testing::Environment* const settingsHome =
    ::testing::AddGlobalTestEnvironment(new tessaly::testing::SettingsHomeEnvironment);

} // namespace
