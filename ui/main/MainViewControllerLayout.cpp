// MainViewController: the layout, what the labels show and the three modes.
#include "ui/main/MainViewController.h"

#include "ui/main/AppConstants.h"
#include "ui/main/MainScreenSupport.h"
#include "ui/main/MainScreenTexts.h"

#include "core/SizeText.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "model/CydiaFileManager.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/text/NumberFormatter.h"
#include "fnd/text/TextCompare.h"
#include "gui/Animation.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/Image.h"
#include "gui/NavigationItem.h"
#include "gui/NoticeBar.h"
#include "gui/TextMetrics.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

using namespace main_screen;

namespace {

constexpr double kLeft = 30;
constexpr double kTop = 130;
constexpr double kWidth = 263;
constexpr double kQuickWidth = 120;
constexpr double kQuickHeight = 29;
// Below the progress bar on the 320 x 480 screen (460 points under the status bar).
constexpr double kCancelGap = 33;
constexpr double kSmallestScreenHeight = 460;
constexpr double kSmallestTitleScale = 0.6;
constexpr double kSmallestHintScale = 0.8;
constexpr double kSmallestSessionTitleScale = 0.7;
constexpr double kModeScale = 0.8;
constexpr double kModeAnimationSeconds = 0.8;

double textHeight(const std::string& text, gui::TextStyle style) {
    return gui::TextMetrics::shared().heightOfText(text, style, 0);
}

std::shared_ptr<gui::Label> centredLabel(const gui::Rect& frame, gui::TextStyle style) {
    auto label = std::make_shared<gui::Label>(frame);
    label->setTextAlignment(gui::TextAlignment::Center);
    label->setFont(gui::Font::preferredFont(style));
    label->setBackgroundColor(gui::Color::clearColor());
    return label;
}

} // namespace

void MainViewController::setupUI() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    auto root = view();
    const gui::Color grey = gui::Color::lightGrayColor();
    // The column of lines and quick buttons, centred on a screen wider than the narrowest.
    const double left = std::max(kLeft, std::round((constants.screenWidth() - kWidth) / 2));

    const double side = gui::Image::named(kStorageIconSizeImage).size().height > 0
                            ? gui::Image::named(kStorageIconSizeImage).size().height
                            : 44;
    storageButton_ = gui::Button::create(gui::ButtonType::Custom,
                                         gui::Rect(static_cast<int>(constants.screenWidth() / 2 - side / 2),
                                                   constants.statusBarHeight() + 44 + 20, side, side));
    storageButton_->addTarget(this, &MainViewController::storageButtonClicked, gui::ControlEventTouchUpInside);
    storageButton_->setAccessibilityIdentifier(kStorageButtonIdentifier);
    root->addSubview(storageButton_);

    const double titleHeight = textHeight(kEllipsis, gui::TextStyle::Headline);
    lastBackupTitle_ = centredLabel(gui::Rect(left, kTop, kWidth, titleHeight), gui::TextStyle::Headline);
    lastBackupTitle_->setText(kEllipsis);
    // A session's title tells it from the others: a long one is read whole at a smaller size before it is cut.
    lastBackupTitle_->setAdjustsFontSizeToFitWidth(true);
    lastBackupTitle_->setMinimumScaleFactor(kSmallestSessionTitleScale);
    root->addSubview(lastBackupTitle_);

    lastBackupDescription_ =
        centredLabel(gui::Rect(left, lastBackupTitle_->frame().maxY(), kWidth, titleHeight), gui::TextStyle::Subheadline);
    lastBackupDescription_->setText(kEllipsis);
    lastBackupDescription_->setTextColor(grey);
    lastBackupDescription_->setAdjustsFontSizeToFitWidth(true);
    root->addSubview(lastBackupDescription_);

    const std::string dateText = fnd::localizedString(kLastBackupLabel) + kEllipsis;
    lastBackupDate_ = centredLabel(gui::Rect(left, lastBackupDescription_->frame().maxY(), kWidth,
                                             textHeight(dateText, gui::TextStyle::Footnote)),
                                   gui::TextStyle::Footnote);
    lastBackupDate_->setText(dateText);
    lastBackupDate_->setAdjustsFontSizeToFitWidth(true);
    root->addSubview(lastBackupDate_);

    operationProgess_ = std::make_shared<gui::ProgressView>(gui::ProgressViewStyle::Bar,
                                                            gui::Rect(left, lastBackupDate_->frame().maxY() + 10, kWidth, 10));
    operationProgess_->setProgress(0);
    operationProgess_->setHidden(true);
    operationProgess_->setTrackTintColor(constants.defaultTintColor());
    root->addSubview(operationProgess_);

    operationProgessText_ = centredLabel(gui::Rect(left, operationProgess_->frame().maxY() + 5, kWidth,
                                                   textHeight(kProgressTextSample, gui::TextStyle::Caption1)),
                                         gui::TextStyle::Caption1);
    operationProgessText_->setAttributedText(boldWithTextStyle(kProgressTextSample, gui::TextStyle::Caption1));
    operationProgessText_->setTextColor(gui::Color::whiteColor());
    operationProgessText_->setBackgroundColor(gui::Color::blackColor());
    operationProgessText_->setCornerRadius(7);
    // Its frame holds three lines, as a chunked upload's text has (the step, the part, the chunk): all are shown.
    operationProgessText_->setNumberOfLines(3);
    operationProgessText_->setAdjustsFontSizeToFitWidth(true);
    operationProgessText_->setHidden(true);
    root->addSubview(operationProgessText_);

    backupToRestoreTitle_ = centredLabel(gui::Rect(left, lastBackupDate_->frame().maxY() + 8, kWidth,
                                                   textHeight(fnd::localizedString(kRestorableBackup), gui::TextStyle::Headline)),
                                         gui::TextStyle::Headline);
    backupToRestoreTitle_->setTextColor(constants.defaultRestoreTintColor());
    backupToRestoreTitle_->setAdjustsFontSizeToFitWidth(true);
    backupToRestoreTitle_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<gui::TapGestureRecognizer>();
    tap->addTarget(this, &MainViewController::showDeviceBackup);
    backupToRestoreTitle_->addGestureRecognizer(tap);
    root->addSubview(backupToRestoreTitle_);

    // Below the progress bar; on a taller screen at its middle, where a dialog (shown centred) covers them whole
    // instead of cutting through their titles.
    const double quickY = std::max(operationProgess_->frame().maxY() + 33,
                                   std::round(constants.screenHeight() / 2 - kQuickHeight / 2));
    quickLeftButton_ = createButtonWithRect(gui::Rect(left, quickY, kQuickWidth, kQuickHeight), kBackupButtonImage, {},
                                            kBackupButtonPressedImage, fnd::localizedString(kQuickBackup),
                                            &MainViewController::prepareBackupOperation, {});
    quickRightButton_ = createButtonWithRect(gui::Rect(left + kWidth - kQuickWidth, quickY, kQuickWidth, kQuickHeight),
                                             kRestoreButtonImage, {}, kRestoreButtonPressedImage,
                                             fnd::localizedString(kQuickRestore),
                                             &MainViewController::prepareRestoreOperation, {});
    // The cancel button stays close under the status text it shows with (it moves down by the text's height while a
    // run is on): as far below the bar as on the smallest screen, that distance grown with a taller screen's height.
    const double cancelY = operationProgess_->frame().maxY() +
                           std::round(kCancelGap * std::max(1.0, constants.screenHeight() / kSmallestScreenHeight));
    cancelButton_ = createButtonWithRect(gui::Rect(constants.screenWidth() / 2 - 60, cancelY, kQuickWidth, kQuickHeight),
                                         kButtonImage, {}, kButtonPressedImage, fnd::localizedString(kCancelButton),
                                         &MainViewController::doCancelOperation, {});
    cancelButton_->setHidden(true);
    quickLeftButton_->setAccessibilityIdentifier(kQuickLeftButtonIdentifier);
    quickRightButton_->setAccessibilityIdentifier(kQuickRightButtonIdentifier);

    const double round = constants.buttonHeight();
    const double restoreX = std::round(constants.screenWidth() / 2.0 - round / 2);
    const double y = constants.firstButtonYPos();
    restoreButton_ = createButtonWithRect(gui::Rect(restoreX, y, round, round).integral(), kRestoreActiveImage,
                                          kRestoreInactiveImage, {}, {}, &MainViewController::configureUIRestoreMode,
                                          fnd::localizedString(kRestoreText));
    backUpButton_ = createButtonWithRect(gui::Rect(restoreX - round - constants.buttonPadding(), y, round, round).integral(),
                                         kBackupActiveImage, kBackupInactiveImage, {}, {},
                                         &MainViewController::configureUIBackupMode, fnd::localizedString(kBackupText));
    settingsButton_ =
        createButtonWithRect(gui::Rect(restoreX + round + constants.buttonPadding(), y, round, round).integral(),
                             kSettingsActiveImage, kSettingsInactiveImage, {}, {}, &MainViewController::showSettings,
                             fnd::localizedString(kSettingsLabel));
    // Round buttons show only images: the display and tests find them by their caption.
    backUpButton_->setAccessibilityLabel(fnd::localizedString(kBackupText));
    restoreButton_->setAccessibilityLabel(fnd::localizedString(kRestoreText));
    settingsButton_->setAccessibilityLabel(fnd::localizedString(kSettingsLabel));
    for (const auto& button : {backUpButton_, restoreButton_, settingsButton_}) {
        if (button->image(gui::ControlState::Normal).isEmpty()) {
            button->setBackgroundColor(constants.defaultTintColor());
            button->setCornerRadius(round / 2);
        }
    }

    createCopyrightLabel();
    createDeviceInfoLabel();
    noticeBar_ = gui::NoticeBar::create(root, {}, false, gui::NoticeBarPosition::Bottom);
    updateStorageIcon();
}

std::shared_ptr<gui::Button> MainViewController::createButtonWithRect(
    const gui::Rect& frame, const std::string& activeImage, const std::string& inactiveImage,
    const std::string& highlightImage, const std::string& title, void (MainViewController::*action)(),
    const std::string& labelTitle) {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    auto button = gui::Button::create(gui::ButtonType::Custom, frame);
    button->setAdjustsImageWhenHighlighted(false);
    if (!title.empty()) {
        button->setTitle(title);
        button->setTitleColor(gui::Color::whiteColor());
        // The quick buttons are narrow for some titles ("Quick restore", and longer ones in other languages).
        button->titleLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Subheadline));
        button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        button->titleLabel()->setMinimumScaleFactor(kSmallestTitleScale);
    }
    button->addTarget(this, action, gui::ControlEventTouchUpInside);
    if (!inactiveImage.empty()) {
        button->setImage(gui::Image::named(activeImage));
        button->setImage(gui::Image::named(inactiveImage), gui::ControlState::Disabled);
    } else if (!activeImage.empty()) {
        button->setBackgroundImage(gui::Image::named(activeImage));
    }
    if (!highlightImage.empty()) {
        button->setBackgroundImage(gui::Image::named(highlightImage), gui::ControlState::Highlighted);
        button->setTitleColor(constants.defaultTintColor(), gui::ControlState::Highlighted);
    }
    if (button->backgroundImage(gui::ControlState::Normal).isEmpty() && !title.empty()) {
        button->setBackgroundColor(constants.defaultTintColor());
        button->setCornerRadius(5);
    }
    if (!labelTitle.empty()) {
        auto caption = centredLabel(gui::Rect(std::floor(frame.x), std::floor(frame.maxY() + constants.yPadding()),
                                              frame.width, textHeight(labelTitle, gui::TextStyle::Body)),
                                    gui::TextStyle::Body);
        caption->setText(labelTitle);
        caption->setTextColor(constants.defaultTintColor());
        view()->addSubview(caption);
    }
    view()->addSubview(button);
    return button;
}

namespace {
// The version and device lines sit above the strip where a storage's transfer bar shows during a run, which would
// otherwise cover the device line whole.
constexpr double kFooterLift = gui::NoticeBar::height;
} // namespace

void MainViewController::createCopyrightLabel() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    const std::string text = Supervisor::sharedSupervisor().version();
    const double height = textHeight(text, gui::TextStyle::Caption2) + 5;
    const bool pad = gui::Device::current().userInterfaceIdiom() == gui::UserInterfaceIdiom::Pad;
    const double y = constants.screenHeight() - (pad ? 2 : 1) * constants.statusBarHeight() - 3 - kFooterLift;
    copyrightLabel_ = centredLabel(gui::Rect(0, y, constants.screenWidth(), height), gui::TextStyle::Caption2);
    copyrightLabel_->setText(text);
    copyrightLabel_->setTextColor(gui::Color::rgb255(77, 79, 51));
    copyrightLabel_->setAdjustsFontSizeToFitWidth(true);
    view()->addSubview(copyrightLabel_);
}

void MainViewController::createDeviceInfoLabel() {
    const AppConstants& constants = AppConstants::sharedAppConstants();
    auto& supervisor = Supervisor::sharedSupervisor();
    const std::string text = fnd::format(kDeviceInfoFormat, supervisor.deviceName(), supervisor.deviceUID());
    deviceInfoLabel_ = centredLabel(gui::Rect(0, constants.screenHeight() - constants.statusBarHeight() / 4 - kFooterLift,
                                              constants.screenWidth(), textHeight(text, gui::TextStyle::Caption2)),
                                    gui::TextStyle::Caption2);
    deviceInfoLabel_->setText(text);
    deviceInfoLabel_->setTextColor(gui::Color::rgb255(77, 79, 51));
    deviceInfoLabel_->setAdjustsFontSizeToFitWidth(true);
    view()->addSubview(deviceInfoLabel_);
}

void MainViewController::updateStorageIcon() {
    if (!storageButton_) return;
    auto& s = Supervisor::sharedSupervisor();
    const char* name = s.isStorageAddressbook() ? "Contacts"
                       : s.isStorageBox()       ? "Box"
                       : s.isStorageDropbox()   ? "Dropbox"
                       : s.isStorageFTP()       ? "FTP"
                       : s.isStorageGDrive()    ? "GDrive"
                       : s.isStorageLocal()     ? "LocalStorage"
                       : s.isStorageOwnCloud()  ? "OwnCloud"
                       : s.isStorageSkyDrive()  ? "OneDrive"
                       : s.isStorageSugarSync() ? "SugarSync"
                                                : nullptr;
    if (!name) return;
    storageButton_->setImage(gui::Image::named(name));
    // Without the image file the icon still tells which storage it is.
    storageButton_->setAccessibilityLabel(s.storageEngineName());
    if (storageButton_->image(gui::ControlState::Normal).isEmpty()) storageButton_->setTitle(s.storageEngineName());
}

void MainViewController::updateLabels() {
    if (!lastBackupTitle_) return;
    auto& supervisor = Supervisor::sharedSupervisor();
    storageButton_->setEnabled(restoreButton_->isEnabled());
    // A run's own session while it goes on (every round button is disabled then); the current session in neutral
    // and backup mode; the last restore in restore mode.
    const bool backupLines = runningLines_ || backUpButton_->isEnabled();
    RunningLines lines;
    if (runningLines_) {
        lines = *runningLines_;
    } else if (backupLines) {
        if (auto session = currentSession()) {
            lines = RunningLines{session->title(), session->quickDescription(), session->sessionDate()};
        }
    } else {
        lines.title = supervisor.lowLevelGetStringPreferencesDataForKey(kLastRestoreTitleKey);
        lines.description = supervisor.lowLevelGetStringPreferencesDataForKey(kLastRestoreDescriptionKey);
        if (fnd::Value stored = supervisor.lowLevelGetDatePreferencesDataForKey(kLastRestoreDate); stored.isDate()) {
            lines.date = fnd::Date(stored.asDate());
        }
    }

    // A session's title and description come from its history file: one line each, cut to fit.
    lastBackupTitle_->setText(lines.title && !lines.title->empty() ? lastBackupTitle_->oneLineFitting(*lines.title)
                                                                   : std::string(kNoText));
    lastBackupDescription_->setText(
        lines.description && !lines.description->empty()
            ? lastBackupDescription_->oneLineFitting(*lines.description)
            : fnd::format(kNoDescriptionFormat, fnd::localizedString(kNoDescriptionLabel)));
    if (lines.date) {
        gui::AttributedString text(fnd::localizedString(backupLines ? kLastBackupLabel : kLastRestoreLabel),
                                   gui::Font::boldPreferredFont(gui::TextStyle::Caption1));
        text.append(" " + dateFormatter_.stringFromDate(*lines.date), gui::Font::preferredFont(gui::TextStyle::Caption2));
        lastBackupDate_->setAttributedText(text);
    } else {
        // "No backup yet" would be untrue where the storage holds sessions the load did not read (the package scan
        // off): the line says they were not read.
        const char* key = backupLines ? (fAutoScanPkgEnabled ? kNeverBackupLabel : kBackupsNotReadLabel)
                                      : kNeverRestoreLabel;
        lastBackupDate_->setAttributedText(boldWithTextStyle(fnd::localizedString(key), gui::TextStyle::Caption1));
    }
    showDescriptionAsHint(false);
    updateBackupSizeLabel();
}

void MainViewController::showDescriptionAsHint(bool hint) {
    // A hint is a sentence: on as many lines as the rows down to the size line hold (the date and the size lines
    // are empty while it shows), where one line would shrink it past reading. Any other description is one line.
    const gui::Rect title = lastBackupTitle_->frame();
    gui::Rect frame = lastBackupDescription_->frame();
    frame.y = title.maxY();
    frame.height = hint ? backupToRestoreTitle_->frame().maxY() - title.maxY() : title.height;
    lastBackupDescription_->setFrame(frame);
    lastBackupDescription_->setNumberOfLines(hint ? 0 : 1);
    lastBackupDescription_->setMinimumScaleFactor(hint ? kSmallestHintScale : 0);
}

void MainViewController::showNoScansLines() {
    lastBackupTitle_->setText(fnd::localizedString(kNoScansTitle));
    lastBackupDate_->setAttributedText(gui::AttributedString());
    lastBackupDescription_->setText(fnd::localizedString(kNoScansHint));
    showDescriptionAsHint(true);
    backupToRestoreTitle_->setText(std::string());
}

void MainViewController::showLoadingLines() {
    if (!lastBackupTitle_) return;
    // Under the load's overlay, the lines of before (no scan, a size of nothing) would read as what it found.
    lastBackupTitle_->setText(fnd::localizedString(kLoadingLinesTitle));
    lastBackupDescription_->setText(std::string());
    showDescriptionAsHint(false);
    lastBackupDate_->setAttributedText(gui::AttributedString());
    backupToRestoreTitle_->setText(std::string());
}

void MainViewController::updateBackupSizeLabel() {
    if (!backupToRestoreTitle_ || backupToRestoreTitle_->isHidden()) return;
    const AppConstants& constants = AppConstants::sharedAppConstants();
    const bool backupMode = fBackupMode;
    backupToRestoreTitle_->setTextColor(backupMode ? constants.defaultBackupTintColor()
                                                   : constants.defaultRestoreTintColor());
    auto session = currentSession();
    if (!backupMode && !session) return;
    const double total = backupMode ? dataManager()->backupTotalSize() : session->backupTotalSize();
    const std::string size = sizeTextFromMiB(total);
    if (backUpButton_->isEnabled()) {
        backupToRestoreTitle_->setText(fnd::format(kEstimatedSizeFormat, fnd::localizedString(kEstimatedSize), size));
        return;
    }
    // The title comes from the session each time, so a second call never adds a second size.
    std::optional<std::string> title = session ? session->title() : std::nullopt;
    const std::string untitled = fnd::localizedString(kUntitledBackup);
    if (!title || title->empty() || fnd::textEquals(*title, untitled, fnd::CaseInsensitive) ||
        (backupMode && *title == kEllipsis)) {
        std::optional<fnd::Date> date;
        if (session) date = session->sessionDate();
        title = date ? fnd::format(kDatedBackupTitleFormat, dateFormatter_.stringFromDate(*date)) : untitled;
    }
    // The size stays whole; the title gives way.
    const double sizeWidth = gui::TextMetrics::shared().widthOfLine(fnd::format(kTitledSizeFormat, "", size),
                                                                     backupToRestoreTitle_->font());
    backupToRestoreTitle_->setText(
        fnd::format(kTitledSizeFormat, backupToRestoreTitle_->oneLineFitting(*title, sizeWidth), size));
}

bool MainViewController::isNeutral() const {
    return backUpButton_->isEnabled() && restoreButton_->isEnabled();
}

void MainViewController::setQuickActions(void (MainViewController::*left)(), void (MainViewController::*right)()) {
    quickLeftButton_->removeTarget(this);
    quickRightButton_->removeTarget(this);
    quickLeftButton_->addTarget(this, left, gui::ControlEventTouchUpInside);
    quickRightButton_->addTarget(this, right, gui::ControlEventTouchUpInside);
}

void MainViewController::animateMode(bool backupButton, bool entering, std::function<void()> done) {
    auto scaled = backupButton ? backUpButton_ : restoreButton_;
    auto other = backupButton ? restoreButton_ : backUpButton_;
    const double factor = entering ? static_cast<double>(static_cast<float>(kModeScale)) : 1.25;
    gui::Animation::animate(kModeAnimationSeconds, [=, this] {
        scaled->setTransform(entering ? scaled->transform().scaledBy(factor, factor) : gui::Transform::identity());
        other->setEnabled(!entering);
        settingsButton_->setEnabled(!entering);
        quickLeftButton_->setTitle(fnd::localizedString(entering ? kDetailsLabel : kQuickBackup));
        quickRightButton_->setTitle(fnd::localizedString(entering ? (backupButton ? kBackupText : kRestoreText)
                                                                  : kQuickRestore));
    });
    // The state the completion reaches is set at once, so that a tap during the animation sees the new mode: the
    // quick buttons read and act for the new mode from now on, so they take touches throughout (a Details that is
    // shown but ignores a tap until the animation ends is a button that does nothing).
    fBackupMode = backupButton || !entering;
    if (entering) {
        setQuickActions(backupButton ? &MainViewController::showBackupDataConfiguration
                                     : &MainViewController::showRestoreDataConfiguration,
                        backupButton ? &MainViewController::prepareBackupOperation
                                     : &MainViewController::prepareRestoreOperation);
    } else {
        setQuickActions(&MainViewController::prepareBackupOperation, &MainViewController::prepareRestoreOperation);
    }
    std::weak_ptr<MainViewController> weak = std::static_pointer_cast<MainViewController>(shared_from_this());
    gui::Animation::animate(kModeAnimationSeconds, [] {}, [weak, entering, done](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->updateLabels();
        self->navigationItem()->setRightBarButtonItem(entering ? self->rightBarButtonItem_ : nullptr);
        if (done) done();
    });
}

void MainViewController::configureUIBackupMode() {
    if (operationRunning_) return;
    animateMode(true, restoreButton_->isEnabled());
}

void MainViewController::configureUIRestoreMode() {
    if (operationRunning_) return;
    if (dataManager()->backupSessions().empty()) {
        fBackupMode = false;
        displayNothingToDoMessage();
        fBackupMode = true;
        return;
    }
    animateMode(false, backUpButton_->isEnabled());
}

} // namespace tessaly
