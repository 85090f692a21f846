// Gives every engine test binary a settings home of its own, a recording shell (outside a device, where no command
// may really run), and the restore defaults the album tests read: "Sintra" chosen for photos, no video list.
#include "core/CoreTestSupport.h"

#include "core/Supervisor.h"
#include "engine/PhotoVideoAlbum.h"
#include "model/DefaultSelections.h"

namespace {

class EngineEnvironment : public tessaly::testing::SettingsHomeEnvironment {
public:
    void SetUp() override {
        SettingsHomeEnvironment::SetUp();
        if (!std::getenv("TESSALY_DEVICE")) dev::setCurrentShellRunner(std::make_shared<dev::RecordingShellRunner>());
        auto& supervisor = tessaly::Supervisor::sharedSupervisor();
        supervisor.lowLevelStorePreferencesData(fnd::Value::array({"Sintra"}),
                                                tessaly::defaultSelectionKey(tessaly::kPhotosDefaultsStem, false));
        supervisor.lowLevelStorePreferencesData(fnd::Value(),
                                                tessaly::defaultSelectionKey(tessaly::kVideosDefaultsStem, false));
        tessaly::registerPhotoVideoAlbumArchiveClass();
    }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace
