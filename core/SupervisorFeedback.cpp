// Supervisor: the feedback that closes a finished backup or restore (sound, vibration, calendar entry), and the
// usage-tracking hooks.
#include "core/Supervisor.h"

#include "core/Mirrors.h"
#include "core/OperationReportSource.h"

#include "cal/EventStore.h"
#include "dev/Sound.h"
#include "fnd/Bundle.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"

namespace tessaly {

namespace {

// Gives the closing feedback of an operation (sound, vibration, calendar entry), with a setting
// flag for each, and passes usage-tracking calls to an observer. The report source and the
// observer are shared state guarded by lock_: they are copied out under the lock and called after
// it is released, so they may call back into Supervisor. The calendar entry takes its text from
// the report source, and without one no entry is made.
constexpr char kDoneSoundName[] = "Done";
constexpr char kDoneSoundExtension[] = "aiff";
constexpr double kSoundDisposalDelay = 2.0;

constexpr char kBackupEventTitle[] = "Tessaly\u2122: Backup";
constexpr char kRestoreEventTitle[] = "Tessaly\u2122: Restore";
constexpr char kEventTitleSuffixFormat[] = " [%@]";
constexpr char kEventDescriptionFormat[] = "Description: %@\n%@";
constexpr char kEventCreated[] = "Event created in Calendar!";
constexpr char kEventFailedFormat[] = "Error <%@> while creating event in Calendar!";
constexpr char kNoReportSource[] = "No report source: no calendar entry";

} // namespace

void Supervisor::setOperationReportSource(std::shared_ptr<OperationReportSource> source) {
    std::lock_guard guard(lock_);
    reportSource_ = std::move(source);
}

std::shared_ptr<OperationReportSource> Supervisor::operationReportSource() const {
    std::lock_guard guard(lock_);
    return reportSource_;
}

// The steps are independent: a missing sound file or a calendar error ends its own step and does
// not stop the next one.
void Supervisor::backupOrRestoreDone() {
    if (fSoundEnabled) playDoneSound();
    if (fVibrateEnabled) vibrate();
    if (fICalIntegrationEnabled) storeEKEvent();
}

void Supervisor::playDoneSound() {
    const auto path = fnd::Bundle::main().pathForResource(kDoneSoundName, kDoneSoundExtension);
    if (!path) {
        FND_LOG(fnd::format("No sound <%@.%@>", kDoneSoundName, kDoneSoundExtension));
        return;
    }
    const auto sound = dev::createSystemSound(*path);
    if (!sound) return;
    dev::playSystemSound(*sound);
    // The id is captured by value because the local optional is gone when the callback runs.
    // Disposal is delayed to give playback time to finish, so a longer sound file needs a larger
    // kSoundDisposalDelay.
    fnd::MainQueue::after(kSoundDisposalDelay, [id = *sound] { dev::disposeSystemSound(id); });
}

void Supervisor::vibrate() {
    dev::playSystemSound(dev::kSystemSoundVibrate);
}

void Supervisor::storeEKEvent() {
    // The shared copy keeps the source alive to the end of the method, even if another thread
    // replaces it meanwhile.
    const auto source = operationReportSource();
    if (!source) {
        FND_LOG(kNoReportSource);
        return;
    }
    const std::string packages = source->packagesAsText();
    // Without package text the method ends before the calendar store is opened, and nothing is
    // logged.
    if (packages.empty()) return;

    auto store = cal::EventStore::open();
    if (!store) {
        FND_LOG(fnd::format(kEventFailedFormat, store.error()));
        return;
    }
    cal::Event event;
    event.title = fBackupMode ? kBackupEventTitle : kRestoreEventTitle;
    // A missing or empty title leaves the plain one; with "Weekly", a backup's title becomes
    // "Tessaly™: Backup [Weekly]".
    if (auto title = source->lastSessionTitle(); title && !title->empty())
        event.title += fnd::format(kEventTitleSuffixFormat, *title);
    event.startDate = event.endDate = fnd::Date(fnd::Clock::shared().wallTime());
    std::string notes = source->twitterFeedData() + packages;
    // The description goes in front of the feed data and packages already joined in notes.
    if (auto description = source->lastSessionDescription(); description && !description->empty())
        notes = fnd::format(kEventDescriptionFormat, *description, notes);
    event.notes = std::move(notes);

    if (auto saved = store.value()->saveEvent(event, cal::Span::ThisEvent); !saved) {
        FND_LOG(fnd::format(kEventFailedFormat, saved.error()));
        return;
    }
    FND_LOG(kEventCreated);
}

void Supervisor::trackAction(const std::string& action, const std::string& label, int64_t value) {
    TrackedAction observer;
    {
        std::lock_guard guard(lock_);
        observer = trackActionObserver_;
    }
    if (observer) observer(action, label, value);
}

void Supervisor::setTrackActionObserverForTesting(TrackedAction observer) {
    std::lock_guard guard(lock_);
    trackActionObserver_ = std::move(observer);
}

} // namespace tessaly
