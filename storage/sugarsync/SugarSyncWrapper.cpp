// The SugarSync client: creation, the login and its prompts, the keep-alive, the stored items and the transfer bar.
#include "storage/sugarsync/SugarSyncWrapper.h"

#include "core/Alerts.h"
#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Timer.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/NoticeBar.h"
#include "gui/ViewController.h"
#include "storage/KeychainItem.h"
#include "storage/CloudScreens.h"
#include "storage/Repeats.h"
#include "storage/web/WebTexts.h"

#include <algorithm>
#include <mutex>

namespace tessaly {

namespace {

constexpr char kRefreshing[] = "Refreshing token expiration...";
constexpr char kNotFoundFormat[] = "Couldn't find <%@>";
constexpr char kDateFormat[] = "dateStr: %@";
constexpr char kExpiryFormat[] = "tokenExpirationDate: %@";
constexpr char kRefreshNotRenewed[] = "The SugarSync login did not get through: the network or the service failed; "
                                      "the login is kept and the next refresh tries again";
constexpr char kNothingToDo[] = "Nothing to do!";
constexpr char kNoToken[] = "The SugarSync authorization answer carried no token!";
constexpr char kCredentialsTitleKey[] = "SUGARSYNC_CREDS";
constexpr char kAccountTitleKey[] = "SUGARSYNC_ACCOUNT_EXISTENCE_TITLE";
constexpr char kAccountMessageKey[] = "SUGARSYNC_ACCOUNT_EXISTENCE_MESSAGE";
constexpr char kGotOneKey[] = "GOT_ONE_BUTTON";
constexpr char kCreateOneKey[] = "CREATE_ONE_BUTTON";
constexpr char kCancelKey[] = "CANCEL_BUTTON";
constexpr char kOkKey[] = "OK_BUTTON";
constexpr char kSignUpTitle[] = "SugarSync Connect";
constexpr char kNoSignUpViewer[] = "No page viewer to show the SugarSync sign-up page in!";

// A function-local static is built on first use, so a presenter can be set at any point of the
// program's start without depending on the order in which globals are initialised.
std::mutex& signUpPresenterLock() {
    static std::mutex lock;
    return lock;
}

// Touch the returned reference only while holding signUpPresenterLock(): one thread may replace
// the function while another copies it.
SugarSyncWrapper::SignUpPagePresenter& signUpPresenter() {
    static SugarSyncWrapper::SignUpPagePresenter presenter;
    return presenter;
}

// These four words must match the ones in the authorization template exactly, as fill() swaps each
// for its value.
constexpr char kUsernamePlaceholder[] = "USERNAME";
constexpr char kPasswordPlaceholder[] = "PASSWORD";
constexpr char kAccessKeyPlaceholder[] = "ACCESSKEY";
constexpr char kPrivateKeyPlaceholder[] = "PRIVATEKEY";
constexpr char kAuthorizationPath[] = "/authorization";

// Cuts spaces and tabs at both ends only; inner blanks and line breaks stay. For " \tann b " start
// is 2 and end is 6, so five characters, "ann b", are returned. A text of blanks alone gives an
// empty string.
std::string trimmed(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    const size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// The bare pointer is read after the caller has returned, so the name must outlive the call. The
// callers here pass constant arrays.
void postOnMainQueue(const char* name) {
    fnd::MainQueue::async([name] { fnd::NotificationCenter::shared().post(name); });
}

// An absent or differently typed field reads as empty text, which callers test with empty().
std::string textOf(const fnd::Value& value) { return value.isString() ? value.asString() : std::string(); }

// Counts the unlinks: a login that was under way when the account was forgotten stores nothing.
std::atomic<uint64_t>& unlinkCount() {
    // One count serves every client in the process, because unlink() is static and knows no
    // instance.
    static std::atomic<uint64_t> count{0};
    return count;
}

// The person left the sign-in: the storage goes back to its default and the settings screen hears of it.
void abandonSignIn() {
    Supervisor::sharedSupervisor().resetStorageToDefault();
    fnd::NotificationCenter::shared().post(kSugarSyncNotConnectedNotification);
}

} // namespace

// The observers need a weak pointer to an object a shared pointer already owns, which a
// constructor cannot supply, so they are registered here. Holding the client weakly keeps the
// notification center from prolonging its life.
std::shared_ptr<SugarSyncWrapper> SugarSyncWrapper::create() {
    auto wrapper = std::make_shared<SugarSyncWrapper>(Private{});
    std::weak_ptr<SugarSyncWrapper> weak = wrapper;
    auto& center = fnd::NotificationCenter::shared();
    wrapper->observers_.push_back(center.addObserver(kOperationCanceledNotification, [weak](const fnd::Notification&) {
        if (auto self = weak.lock()) self->handleOperationCanceled();
    }));
    wrapper->observers_.push_back(
        center.addObserver(gui::Application::willEnterForegroundNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->keepAlive();
        }));
    return wrapper;
}

SugarSyncWrapper::SugarSyncWrapper(Private) {
    auto login = storedLogin();
    auto password = storedPassword();
    if (login) login = trimmed(*login);
    const auto expiryText = KeychainItem(kSugarSyncTokenExpirationItem).read();
    std::optional<fnd::Date> expiry;
    if (expiryText.isString()) expiry = SugarSyncXml::expiryFromStoredText(expiryText.asString());
    if (expiryText.isDate()) expiry = fnd::Date(expiryText.asDate());
    if (expiry) tokenExpirationDate_ = expiry;
    // A login whose token ran out long ago is asked for again.
    const fnd::Date now(fnd::Clock::shared().wallTime());
    // With no expiry stored the login is taken as it is. An expiry one hour ahead keeps it too;
    // one that is an hour past, or a stored text that yields no date, leaves username_ and
    // password_ empty, so an interactive login then starts with the account question.
    if (expiryText.isNull() || (expiry && *expiry > now)) {
        username_ = login;
        password_ = password;
    }
}

SugarSyncWrapper::~SugarSyncWrapper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    if (keepAliveTimer_) keepAliveTimer_->invalidate();
}

std::optional<std::string> SugarSyncWrapper::storedLogin() {
    return KeychainItem(kSugarSyncLoginItem).readText();
}

std::optional<std::string> SugarSyncWrapper::storedPassword() {
    return KeychainItem(kSugarSyncPasswordItem).readText();
}

void SugarSyncWrapper::unlink() {
    // Raised before the items go. Were it raised after them, a login comparing the count between
    // the two steps would see no change and write the items back.
    ++unlinkCount();
    for (const char* item : {kSugarSyncLoginItem, kSugarSyncPasswordItem, kSugarSyncTokenExpirationItem}) {
        KeychainItem(item).remove();
    }
    FND_LOG(kUnlinkedText);
}

// Tells whether a token is held, not whether the service still accepts it: the expiry is not
// looked at.
bool SugarSyncWrapper::isLoggedIn() const {
    std::lock_guard guard(lock_);
    return authToken_.has_value();
}

std::string SugarSyncWrapper::accountName() const {
    std::lock_guard guard(lock_);
    return username_.value_or("");
}

std::optional<SugarSyncQuota> SugarSyncWrapper::quota() const {
    std::lock_guard guard(lock_);
    return quota_;
}

std::optional<std::string> SugarSyncWrapper::magicBriefcaseLink() const {
    std::lock_guard guard(lock_);
    return magicBriefcaseLink_;
}

void SugarSyncWrapper::loginInteractively(bool interactive, std::optional<std::string> login,
                                          std::optional<std::string> password) {
    // Only the login is trimmed: blanks may belong to a password.
    if (login) login = trimmed(*login);
    // The pair is replaced as a whole: a login given without a password is dropped in favour of
    // the held login and password, so values of two accounts are not mixed. An empty string counts
    // as given.
    if (!login || !password) {
        std::lock_guard guard(lock_);
        login = username_;
        password = password_;
    }
    if (interactive) {
        std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
        // The values only choose which prompt appears; they are not passed on to it, so the person
        // types them again.
        const bool known = login && password;
        fnd::MainQueue::async([weak, known] {
            auto self = weak.lock();
            if (!self) return;
            if (known) {
                self->promptUserForCredentials();
            } else {
                self->promptUserAccountExistence();
            }
        });
        return;
    }
    // Without a full pair a silent login ends here, with no notification and no change to the
    // storage.
    if (!login || !password) return;
    startLogin(*login, *password, false);
}

// Off the main thread this blocks the caller until the login has ended; on it, the call returns at
// once and the login is dropped if the client is gone by the time it runs. The caller must not
// hold lock_, which loginNow takes itself.
void SugarSyncWrapper::startLogin(const std::string& login, const std::string& password, bool refresh) {
    if (!fnd::MainQueue::isMainThread()) {
        loginNow(login, password, refresh);
        return;
    }
    std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
    logins_.dispatch([weak, login, password, refresh] {
        if (auto self = weak.lock()) self->loginNow(login, password, refresh);
    });
}

void SugarSyncWrapper::resumeStoredLogin(const std::string& login, const std::string& password) {
    startLogin(trimmed(login), password, true);
}

void SugarSyncWrapper::keepAlive() {
    FND_LOG(kRefreshing);
    std::optional<std::string> login;
    std::optional<std::string> password;
    {
        // The pair is copied and the lock released before startLogin: off the main thread that
        // runs loginNow directly, which would wait for lock_ forever if it were still held here.
        std::lock_guard guard(lock_);
        login = username_;
        password = password_;
    }
    if (login && password) startLogin(*login, *password, true);
}

// Both optionals must hold a value, as they are dereferenced unchecked. The token comes from the
// answer's Location header and the expiry from its body; then the credentials are stored, the
// quota and folders read, the timer restarted and the connection announced. loginLock_ is held
// throughout, so calling this again from inside a login would deadlock.
void SugarSyncWrapper::loginNow(std::optional<std::string> login, std::optional<std::string> password,
                                bool refresh) {
    std::lock_guard serial(loginLock_);
    // Taken before the request and compared after the answer: 4 here and 5 there means that an
    // unlink ran while the service was answering.
    const uint64_t unlinksBefore = unlinkCount();
    const auto templateText = SugarSyncXml::readTemplate(kSugarSyncAuthTemplate);
    if (!templateText) {
        FND_LOG(fnd::format(kNotFoundFormat, SugarSyncXml::templatePath(kSugarSyncAuthTemplate).value_or(
                                                 std::string(kSugarSyncAuthTemplate) + ".xml")));
        return;
    }
    const SugarSyncConfiguration configuration = SugarSyncConfiguration::current();
    Exchange authorization;
    authorization.method = "POST";
    authorization.url = configuration.apiBase + kAuthorizationPath;
    authorization.authorized = false;
    authorization.refresh = refresh;
    // A refresh that the network or the service failed leaves the person signed in and the storage as it is: the
    // next refresh tries again. Only the service refusing the login signs out.
    const auto failed = [&](bool refused) {
        // A keep-alive that meets a 503 ends here with a log line. A keep-alive answered 401, or a
        // prompted login that meets the same 503, goes on to loginFailed().
        if (refresh && !refused) {
            FND_LOG(kRefreshNotRenewed);
            return;
        }
        loginFailed();
    };
    // One pass: a login holding "PASSWORD" stays the login's text.
    authorization.body = SugarSyncXml::fill(*templateText, {{kUsernamePlaceholder, *login},
                                                            {kPasswordPlaceholder, *password},
                                                            {kAccessKeyPlaceholder, configuration.accessKey},
                                                            {kPrivateKeyPlaceholder, configuration.privateAccessKey}});
    // The runner repeats an authorization the service answers without its expiry (it asks us to slow down).
    Reply reply = perform(authorization, true);
    if (!reply.ok) return failed(isRefusedLogin(reply.response));
    const auto token = reply.response.header("Location");
    // An answer that counts as a success but names no token is treated as trouble at the service,
    // not as a refusal, so a refresh keeps the account.
    if (!token || token->empty()) {
        FND_LOG(kNoToken);
        return failed(false);
    }
    // The conditional yields a temporary in either case, and binding it to a const reference keeps
    // it alive to the end of the function.
    const fnd::Value& answer = reply.document ? (*reply.document)["authorization"] : fnd::Value();
    const std::string expiration = textOf(answer["expiration"]);
    FND_LOG(fnd::format(kDateFormat, expiration));
    std::optional<fnd::Date> expiry;
    {
        std::lock_guard guard(lock_);
        authToken_ = *token;
        userLink_ = textOf(answer["user"]);
        // Without an expiration text the date held before stays in place. With one the date is
        // replaced, and if the text gives no date the login ends in failed(false) below.
        if (!expiration.empty()) {
            tokenExpirationDate_ = SugarSyncXml::expiryFromService(expiration);
            if (tokenExpirationDate_) {
                FND_LOG(fnd::format(kExpiryFormat, SugarSyncXml::storedExpiryText(*tokenExpirationDate_)));
            }
        }
        // Copied out so that the steps below run without lock_: forgetAccount() and loginFailed()
        // lock it themselves, and the keychain writes should not hold up readers.
        expiry = tokenExpirationDate_;
    }
    if (expiry && unlinkCount() != unlinksBefore) {
        // The token was already put in authToken_ above, so returning alone would leave an
        // unlinked account logged in.
        forgetAccount();
        return;
    }
    if (!expiry) return failed(false);
    // The typed values reach the keychain only at this point, with a token and an expiry in hand,
    // so a mistyped password does not replace a stored one here.
    storeCredentials(*login, *password, *expiry);
    {
        std::lock_guard guard(lock_);
        username_ = login;
        password_ = password;
    }
    // The login's own requests, made while it holds the renewal: a refusal of the new token is their answer.
    (void)storageUtilization(OnRefusedToken::Answer);
    // The interval counts from the latest successful login, so the next refresh comes 2,700 s
    // after this one, not after the first.
    restartKeepAliveTimer();
    // Posted last, so listeners find the quota already read if the service gave it; a failed
    // reading does not hold back the announcement.
    postOnMainQueue(kSugarSyncConnectedNotification);
}

// Compares tokens rather than trusting that a login ran. If a request was refused with T1 and T2
// is held by now, it returns true without a login. If the login fails on the network, T1 is still
// held and the answer is false. It must not be called from inside a login, which holds loginLock_.
bool SugarSyncWrapper::renewRefusedToken(const std::optional<std::string>& refused) {
    std::optional<std::string> login;
    std::optional<std::string> password;
    {
        std::lock_guard guard(lock_);
        // Another request got a new one meanwhile.
        if (authToken_ && authToken_ != refused) return true;
        login = username_;
        password = password_;
    }
    if (!login || !password) return false;
    loginNow(login, password, true);
    std::lock_guard guard(lock_);
    return authToken_ && authToken_ != refused;
}

// Clearing the held pair makes later keep-alives do nothing until the next sign-in. The keychain
// items are left alone; unlink() is what removes them.
void SugarSyncWrapper::loginFailed() {
    Supervisor::sharedSupervisor().resetStorageToDefault();
    {
        std::lock_guard guard(lock_);
        username_.reset();
        password_.reset();
    }
    postOnMainQueue(kSugarSyncLoginFailNotification);
}

// The expiry is written in the text form that the constructor reads back through
// expiryFromStoredText, so the two conversions must change together.
void SugarSyncWrapper::storeCredentials(const std::string& login, const std::string& password, fnd::Date expiry) {
    KeychainItem(kSugarSyncLoginItem).write(fnd::Value(login));
    KeychainItem(kSugarSyncPasswordItem).write(fnd::Value(password));
    KeychainItem(kSugarSyncTokenExpirationItem).write(fnd::Value(SugarSyncXml::storedExpiryText(expiry)));
}

void SugarSyncWrapper::restartKeepAliveTimer() {
    std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
    // Logins mostly end on a background queue, so the timer is exchanged on the main one, some
    // time after this call returns.
    fnd::MainQueue::async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard guard(self->lock_);
        // Without this the old repeating timer would run on beside the new one, and each login
        // would add another round of refreshes.
        if (self->keepAliveTimer_) self->keepAliveTimer_->invalidate();
        self->keepAliveTimer_ = fnd::Timer::scheduledTimer(kKeepAliveInterval, true, self, [weak] {
            if (auto alive = weak.lock()) alive->keepAlive();
        });
    });
}

// Takes lock_, which is not recursive, so the caller must not hold it.
void SugarSyncWrapper::invalidateTimers() {
    std::lock_guard guard(lock_);
    if (keepAliveTimer_) keepAliveTimer_->invalidate();
    keepAliveTimer_.reset();
}

void SugarSyncWrapper::disconnect() {
    forgetAccount();
    unlink();
}

void SugarSyncWrapper::forgetAccount() {
    // Has to come before the guard below: invalidateTimers() locks the same mutex and would
    // deadlock under it.
    invalidateTimers();
    std::lock_guard guard(lock_);
    authToken_.reset();
    username_.reset();
    password_.reset();
}

void SugarSyncWrapper::promptUserForCredentials() {
    auto alert = gui::AlertView::create(fnd::localizedString(kCredentialsTitleKey),
                                        fnd::localizedString("SUGARSYNC_CREDS_MESSAGE"), {},
                                        fnd::localizedString(kCancelKey), {fnd::localizedString(kOkKey)});
    alert->setAlertViewStyle(gui::AlertViewStyle::LoginAndPasswordInput);
    // Each field says what goes into it.
    if (auto field = alert->textFieldAtIndex(0)) field->setPlaceholder(fnd::localizedString("SUGARSYNC_LOGIN_PLACEHOLDER"));
    if (auto field = alert->textFieldAtIndex(1)) field->setPlaceholder(fnd::localizedString("PASSWORD_LABEL"));
    std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
    alert->setClickedHandler([weak](gui::AlertView& shown, int index) {
        auto self = weak.lock();
        if (!self) return;
        // A field the alert does not have reads as empty text. Index 0 is the login and 1 the
        // password, in the order the placeholders were set.
        const auto field = [&](int at) {
            auto text = shown.textFieldAtIndex(at);
            return text ? text->text() : std::string();
        };
        self->credentialsAnswered(index, field(0), field(1));
    });
    alert->show();
}

void SugarSyncWrapper::promptUserAccountExistence() {
    // Cancel leads back to where the person came from, as the login form's does.
    auto alert = gui::AlertView::create(
        fnd::localizedString(kAccountTitleKey), fnd::localizedString(kAccountMessageKey), {},
        fnd::localizedString(kCancelKey), {fnd::localizedString(kGotOneKey), fnd::localizedString(kCreateOneKey)});
    std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
    // The index follows the button order above: 0 is cancel, 1 an existing account, 2 a new one.
    // accountQuestionAnswered relies on it, so reordering the titles means changing both.
    alert->setClickedHandler([weak](gui::AlertView&, int index) {
        if (auto self = weak.lock()) self->accountQuestionAnswered(index);
    });
    alert->show();
}

void SugarSyncWrapper::credentialsAnswered(int buttonIndex, const std::string& login, const std::string& password) {
    if (buttonIndex == 0) {
        abandonSignIn();
        return;
    }
    // The service may take long to answer: the overlay says what is awaited until the sign-in has ended.
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // With no controller in front there is no view to cover. The sign-in still runs, and the flag
    // captured below keeps it from dismissing an overlay it did not show.
    auto presenter = frontViewController();
    if (presenter) supervisor.showActivityIndicatorViewWithMessage(fnd::localizedString("SUGARSYNC_SIGNING_IN"), false,
                                                                   presenter->view());
    std::weak_ptr<SugarSyncWrapper> weak = weak_from_this();
    std::optional<std::string> typedLogin = trimmed(login);
    std::optional<std::string> typedPassword = password;
    // Dispatched here rather than through startLogin because the overlay must go when loginNow
    // returns, whatever its result. The dismissal stands outside the check of the client, so the
    // overlay also goes if the client no longer exists.
    logins_.dispatch([weak, typedLogin, typedPassword, shown = presenter != nullptr] {
        if (auto self = weak.lock()) self->loginNow(typedLogin, typedPassword, false);
        if (shown) Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    });
}

void SugarSyncWrapper::accountQuestionAnswered(int buttonIndex) {
    if (buttonIndex == 0) {
        abandonSignIn();
    } else if (buttonIndex == 1) {
        promptUserForCredentials();
    } else {
        showCreateAccountView();
    }
}

// Replaces the presenter for all clients; an empty function takes it away, and
// showCreateAccountView then only logs.
void SugarSyncWrapper::setSignUpPagePresenter(SignUpPagePresenter presenter) {
    std::lock_guard guard(signUpPresenterLock());
    signUpPresenter() = std::move(presenter);
}

void SugarSyncWrapper::showCreateAccountView() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Checked before anything changes, so a person without a network keeps the chosen storage and
    // only sees the message.
    if (!MyReachability::isConnectedToNetwork()) {
        supervisor.displayNoInternetConnectionMessage();
        return;
    }
    // No login exists while an account is being created, so the storage falls back and listeners
    // are told before the page opens, and also when no presenter is set.
    supervisor.resetStorageToDefault();
    postOnMainQueue(kSugarSyncLoginFailNotification);
    const std::string page = SugarSyncConfiguration::current().signUpPage();
    SignUpPagePresenter present;
    {
        std::lock_guard guard(signUpPresenterLock());
        // Copied under the lock and called later without it, so a presenter may itself call
        // setSignUpPagePresenter without deadlocking.
        present = signUpPresenter();
    }
    if (!present) {
        FND_LOG(kNoSignUpViewer);
        return;
    }
    fnd::MainQueue::async([present, page] { present(page, kSignUpTitle); });
}

void SugarSyncWrapper::handleOperationCanceled() {
    // A cancellation meant for other work leaves the generation as it was when this client has no
    // request running.
    if (requestsInFlight_ == 0) {
        FND_LOG(kNothingToDo);
        return;
    }
    ++transferGeneration_;
}

std::string SugarSyncWrapper::progressText(bool downloading, double fraction, double bytesPerSecond) {
    // A negative speed is shown as zero: -5 becomes 0.0 before the text is made.
    return TransferBar::progressText(downloading, fraction, std::max(bytesPerSecond, 0.0));
}

void SugarSyncWrapper::setProgress(double fraction, double bytesPerSecond) {
    // Read once, so the text and the later callback agree on the direction even if another
    // transfer changes the flag in between.
    const bool downloading = fDownloading_;
    // Fractions below 1 that bring no new step are dropped before any text is made. From 1 on the
    // call goes through regardless, so the step that clears the bar is not lost.
    if (fraction < 1 && !transferBar_.isNewStep(fraction)) return;
    if (fraction >= 1) (void)transferBar_.isNewStep(fraction);
    const std::string text = progressText(downloading, fraction, bytesPerSecond);
    transferBar_.whenShown([downloading, fraction, text](gui::NoticeBar& bar) {
        // At 0.4 the run bar moves to 0.4, if movesRunBar allows it for this direction, and the
        // text is shown. At 1.0 this is skipped, the text is emptied and the progress is set back
        // to 0.0 instead of staying full.
        if (TransferBar::movesRunBar(downloading) && fraction < 1) {
            Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        }
        TransferBar::showText(bar, fraction >= 1 ? std::string() : text);
        if (fraction >= 1) Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

} // namespace tessaly
