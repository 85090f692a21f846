/*
 * Serves the program's screen to a browser and carries the page's input back. Requests arrive on
 * server threads; handle() checks them with the guard and sends whatever touches the interface
 * through onMain() to the main queue, waiting a limited time for the answer. Screen changes, found
 * by a repeating refresh or by a request, and played sounds are published to the event hub, from
 * which each open event stream writes to its page. One Display exists at a time, kept by
 * DisplayServer under a mutex.
 */
#include "display/DisplayServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "dev/Sound.h"
#include "display/AccessGuard.h"
#include "display/EventHub.h"
#include "display/FileResponder.h"
#include "display/HttpServer.h"
#include "fnd/Bundle.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Image.h"

namespace display {

namespace {

constexpr const char* kIndexFile = "index.html";
constexpr const char* kImagesPrefix = "/images/";
// Both the address soundPlayed() gives to the page and the prefix handle() strips again before
// calling sound().
constexpr const char* kSoundsPrefix = "/sounds/";
constexpr std::size_t kMaxEventStreams = 8;
constexpr double kKeepAliveSeconds = 15;
// When the port is taken, the ports above it that are tried before the display gives up.
constexpr int kSparePorts = 20;

// Without indentation the text has no line break, which would end a data line in an event stream.
// Invalid UTF-8 is replaced, where the library's default would throw.
std::string compact(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpResponse errorResponse(int status, const std::string& message) {
    return HttpResponse::json(status, Json{{"error", message}});
}

bool isJsonContentType(const std::string* type) {
    if (!type) return false;
    // Parameters and letter case do not count: "Application/JSON; charset=utf-8" is cut at the
    // semicolon, trimmed and lowered to "application/json".
    return asciiLowered(trimmedSpace(std::string_view(*type).substr(0, type->find(';')))) == "application/json";
}

uint16_t resolvePort(const DisplayOptions& options) {
    std::int64_t port = options.port ? *options.port
                                     : fnd::Settings::shared().integerForKey(DisplayOptions::portKey);
    // Zero means different things by source: given in the options it asks the system for a free
    // port, while a setting of 0 stands for no choice and becomes 8765.
    if (!options.port && port == 0) port = DisplayOptions::defaultPort;
    if (port < 0 || port > 65535 || (!options.port && port == 0))
        throw std::invalid_argument("The display port must be from 1 to 65535, not " + std::to_string(port));
    return static_cast<uint16_t>(port);
}

// A call on the main queue whose caller, on a server thread, waits for it only so long.
class MainQueueCall : public std::enable_shared_from_this<MainQueueCall> {
public:
    using Work = std::function<Json()>;

    // The answer, or none when the main queue did not get to it in time (it still runs later).
    static std::optional<Json> run(Work work, double timeout, const std::atomic<bool>& stopping) {
        // Shared by the posted block and the waiting caller, since the caller may give up and
        // return before the block has run.
        auto call = std::make_shared<MainQueueCall>();
        fnd::MainQueue::postEvent([call, work = std::move(work)] {
            Json result;
            std::exception_ptr error;
            try {
                result = work();
            } catch (...) {
                // An exception must not escape into the main queue; it is kept here and thrown
                // again on the waiting thread, which is how an InputError from applyInput()
                // reaches input().
                error = std::current_exception();
            }
            // Locked only once the work is done, so that a long piece of work does not hold up the
            // caller's checks of deadline and stop.
            std::lock_guard lock(call->mutex_);
            call->result_ = std::move(result);
            call->error_ = error;
            call->done_ = true;
            call->cv_.notify_all();
        });
        std::unique_lock lock(call->mutex_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        // Waits in slices of 100 ms because nothing signals the condition variable when stopping
        // is set; a stop is noticed at the next slice.
        while (!call->done_ && !stopping && std::chrono::steady_clock::now() < deadline)
            call->cv_.wait_for(lock, std::chrono::milliseconds(100));
        // Asks for the result and not for the reason the loop ended, so an answer that arrives
        // just at the deadline is still used.
        if (!call->done_) return std::nullopt;
        if (call->error_) std::rethrow_exception(call->error_);
        return std::move(call->result_);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    Json result_;
    std::exception_ptr error_;
};

class Display : public std::enable_shared_from_this<Display> {
public:
    // device_ is initialised from options_, which works because options_ is declared, and
    // therefore built, before it.
    explicit Display(DisplayOptions options)
        : options_(std::move(options)), device_(options_.device ? *options_.device : DeviceActions::application()) {
        if (options_.pageFolder.empty())
            options_.pageFolder = fnd::Bundle::main().bundlePath() + "/" + DisplayServer::pageFolderName;
    }

    const AccessGuard& guard() const { return *guard_; }

    void start(uint16_t port) {
        listen(port);
        // Uses the port actually bound, which differs from the one asked for when that was 0 or
        // taken; the guard compares it with each Host. It must exist before serve() begins, as
        // handle() uses it at once.
        guard_.emplace(server_.port(), AccessGuard::makeToken());
        server_.serve([this](const HttpRequest& request, HttpExchange& exchange) { handle(request, exchange); });
        // The sound module keeps the listener in static storage, so a strong pointer there would
        // keep the display alive until the listener was cleared. It also covers a sound already
        // being delivered while the display goes away.
        std::weak_ptr<Display> weak = shared_from_this();
        dev::setSoundListener([weak](const dev::SoundEvent& event) {
            if (auto self = weak.lock()) self->soundPlayed(event);
        });
        scheduleRefresh();
    }

    void stop() {
        // Set first, so that event streams, callers waiting on the main queue and the refresh
        // chain all find it when the rest is shut down.
        stopping_ = true;
        dev::setSoundListener({});
        hub_.close();
        server_.stop();
    }

    uint16_t port() const { return server_.port(); }

private:
    // The port asked for or, when another program holds it, the first free one of the few above it (said on
    // standard output, where the address is printed).
    void listen(uint16_t port) {
        HttpServer::Options serverOptions;
        // Asking for 8765 allows 8765 to 8785, which is 21 attempts; asking for 65530 ends at
        // 65535. With port 0 the system chooses, so there is no range to try.
        const int last = port == 0 ? 0 : std::min(65535, port + kSparePorts);
        for (int candidate = port;; ++candidate) {
            serverOptions.port = static_cast<uint16_t>(candidate);
            try {
                server_.listen(serverOptions);
                return;
            } catch (const std::system_error& error) {
                // Only a taken port is worth another attempt; other errors would not be cured by
                // the next number.
                if (error.code() != std::errc::address_in_use || port == 0) throw;
                if (candidate >= last)
                    throw std::system_error(error.code(), "The display's ports " + std::to_string(port) + " to " +
                                                              std::to_string(last) + " are all taken");
                if (options_.printAddress) {
                    std::printf("The display's port %d is taken; trying %d\n", candidate, candidate + 1);
                    std::fflush(stdout);
                }
            }
        }
    }

    // ---- requests

    void handle(const HttpRequest& request, HttpExchange& exchange) {
        bool read = request.method == "GET" || request.method == "HEAD";
        bool isPage = request.path == "/" || request.path == std::string("/") + kIndexFile;
        // Only reads of paths outside the program's own count as page files. A POST to
        // "/index.html" is thus checked as a program request and, without a token, gets 401 and
        // not 405.
        bool pageFile = read && !isProgramPath(request.path);
        AccessGuard::Verdict verdict =
            guard_->check(request, pageFile ? AccessGuard::Access::PageFile : AccessGuard::Access::Program);
        if (verdict.status != 200) {
            exchange.respond(HttpResponse::text(verdict.status, verdict.reason + "\n"));
            return;
        }
        // Reached only with an accepted token, because check() was asked for Program access in
        // this case.
        if (!pageFile) exchange.trustConnection();
        if (request.path == "/input") {
            if (request.method != "POST") return exchange.respond(methodNotAllowed("POST"));
            return exchange.respond(input(request));
        }
        // Past this point only GET and HEAD remain, since "/input", the one path that takes POST,
        // has been answered above.
        if (!read) return exchange.respond(methodNotAllowed("GET, HEAD"));
        if (request.path == "/events") return events(exchange);
        if (request.path == "/screen") return exchange.respond(screen());
        std::optional<HttpResponse> file;
        if (request.path.starts_with(kImagesPrefix)) {
            file = image(request.path.substr(std::string_view(kImagesPrefix).size()));
        } else if (request.path.starts_with(kSoundsPrefix)) {
            file = sound(request.path.substr(std::string_view(kSoundsPrefix).size()));
        } else {
            file = fileResponse(options_.pageFolder, isPage ? kIndexFile : request.path.substr(1));
        }
        if (!file) return exchange.respond(HttpResponse::text(404, "Not found\n"));
        exchange.respond(*file);
    }

    // What the program shows or is told, as opposed to the page's own files.
    static bool isProgramPath(const std::string& path) {
        return path == "/input" || path == "/events" || path == "/screen" || path.starts_with(kImagesPrefix) ||
               path.starts_with(kSoundsPrefix);
    }

    static HttpResponse methodNotAllowed(const char* allowed) {
        return HttpResponse::text(405, "Method not allowed\n").withHeader("Allow", allowed);
    }

    HttpResponse screen() {
        auto result = onMain([this] { return lookAtScreen(); });
        if (!result) return errorResponse(503, "The program is busy");
        return HttpResponse::json(200, *result);
    }

    HttpResponse input(const HttpRequest& request) {
        if (!isJsonContentType(request.header("content-type")))
            return errorResponse(415, "Input is sent as application/json");
        try {
            Json body = readInput(request.body);
            // The body is copied into the block, which may run after this request has been
            // answered. Applying and describing share one block, so the screen in the answer is
            // taken straight after the input, with no other main-queue work in between.
            auto result = onMain([this, body] {
                applyInput(body);
                return lookAtScreen();
            });
            // When the wait runs out the input is still queued and will be applied, so the page is
            // told 202 and not an error that would invite sending it again.
            if (!result) return HttpResponse::json(202, Json{{"queued", true}});
            return HttpResponse::json(200, Json{{"ok", true}, {"screen", *result}});
        } catch (const InputError& error) {
            return errorResponse(error.status(), error.what());
        }
    }

    // Runs on the main thread.
    void applyInput(const Json& body) {
        const std::string& type = requireString(body, "type");
        // An empty callback marks an input that is not offered. The 501 thrown here travels
        // through MainQueueCall back to input(), like the other input errors below.
        auto need = [](const auto& action) {
            if (!action) throw InputError(501, "The program does not take this input");
        };
        if (type == "home") {
            need(device_.home);
            FND_LOG("Home button pressed on the display");
            device_.home();
        } else if (type == "openURL") {
            need(device_.openURL);
            const std::string& url = requireString(body, "url");
            if (url.empty() || url.size() > 8192) throw InputError(400, "\"url\" must be a text of 1 to 8192 bytes");
            device_.openURL(url);
        } else if (type == "localNotification") {
            need(device_.localNotification);
            if (body.contains("userInfo") && !body["userInfo"].is_object())
                throw InputError(400, "\"userInfo\" must be an object");
            // Called for its check alone: the text itself is read later, when the notification is
            // built.
            if (body.contains("alertBody")) requireString(body, "alertBody");
            device_.localNotification(body);
        } else if (type == "battery") {
            need(device_.battery);
            const std::string& state = requireString(body, "state");
            if (state != "unplugged" && state != "charging" && state != "full")
                throw InputError(400, "\"state\" must be unplugged, charging or full");
            double level = requireNumber(body, "level");
            if (level < 0 || level > 1) throw InputError(400, "\"level\" must be from 0 to 1");
            device_.battery(state, level);
        } else {
            // Types that are not device events go to the bridge unchanged, which has to judge them
            // itself.
            bridge_.apply(body);
        }
    }

    void events(HttpExchange& exchange) {
        if (hub_.subscriberCount() >= kMaxEventStreams)
            return exchange.respond(errorResponse(503, "Too many pages watch the display"));
        // Subscribed before the first look at the screen, so that a change published in between
        // waits in the hub for this stream and is not missed. The page may get the same screen
        // twice in exchange.
        EventHub::Subscriber subscriber = hub_.subscribe();
        HttpResponse head;
        head.headers.emplace_back("Content-Type", "text/event-stream");
        // Tells the browser to reconnect one second after the stream breaks.
        bool open = exchange.beginStream(head) && exchange.write("retry: 1000\n\n");
        if (open) {
            auto first = onMain([this] { return lookAtScreen(); });
            // If the main queue was too busy for a first description, the stream stays open and
            // the page gets its screen with the next change.
            if (first) open = exchange.write(serverSentEvent(EventHub::screenEvent, compact(*first)));
        }
        auto lastWrite = std::chrono::steady_clock::now();
        while (open && !stopping_ && !exchange.isClosed()) {
            // Waits at most a second for a message, so that a stop or a closed connection is
            // noticed even when nothing happens on the screen.
            if (auto message = hub_.next(subscriber, 1.0)) {
                open = exchange.write(*message);
                lastWrite = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastWrite > std::chrono::duration<double>(kKeepAliveSeconds)) {
                // A line beginning with a colon is a comment that the browser ignores. After more
                // than 15 quiet seconds it keeps the connection in use, and a failed write ends
                // the loop.
                open = exchange.write(": keep-alive\n\n");
                lastWrite = std::chrono::steady_clock::now();
            }
        }
        hub_.unsubscribe(subscriber);
    }

    std::optional<HttpResponse> image(const std::string& name) {
        // Only a single plain name is looked up: "icon.png" may be found, "a/icon.png" is answered
        // with 404.
        if (name.empty() || name.find('/') != std::string::npos || !isPlainRelativePath(name)) return std::nullopt;
        gui::Image found = gui::Image::named(name);
        if (found.isEmpty()) return std::nullopt;
        return fileResponse(found.path());
    }

    std::optional<HttpResponse> sound(const std::string& id) {
        std::lock_guard lock(soundsMutex_);
        // The id is only a key into the files soundPlayed() has recorded, never part of a path, so
        // a request reaches no file that was not played.
        auto it = soundFiles_.find(id);
        if (it == soundFiles_.end()) return std::nullopt;
        return fileResponse(it->second);
    }

    std::optional<Json> onMain(MainQueueCall::Work work) {
        // Once stopping, nothing more is posted, and callers get the same empty answer as after a
        // timeout.
        if (stopping_) return std::nullopt;
        // The block keeps the display alive until it has run, even if the display is stopped meanwhile.
        return MainQueueCall::run([self = shared_from_this(), work = std::move(work)] { return work(); },
                                  options_.mainQueueTimeout, stopping_);
    }

    // ---- following the program

    // Describes the screen (main thread) and sends it to the pages when it changed. Every description goes through
    // here: a change is told once, to whoever looks first, so one seen only by a request for the screen (a test
    // reading a view's properties) and kept from the pages would leave them showing the old screen for good.
    Json lookAtScreen() {
        // Must be read before describe(), which moves the revision on when it finds a change; read
        // afterwards, the two would be equal and nothing would be sent.
        const std::uint64_t before = bridge_.revision();
        Json screen = bridge_.describe();
        if (bridge_.revision() != before) hub_.publish(EventHub::screenEvent, compact(screen));
        return screen;
    }

    void scheduleRefresh() {
        // Each run schedules the next only after its own look, so slow descriptions delay the
        // refresh instead of piling up. After a stop the next run returns without scheduling,
        // which ends the chain and releases its hold on the display.
        fnd::MainQueue::after(options_.refreshInterval, [self = shared_from_this()] {
            if (self->stopping_) return;
            // With no page watching the description is skipped; a page that connects gets its
            // first screen from events().
            if (self->hub_.subscriberCount() > 0) self->lookAtScreen();
            self->scheduleRefresh();
        });
    }

    void soundPlayed(const dev::SoundEvent& event) {
        bool vibration = event.kind == dev::SoundEvent::Kind::Vibration;
        Json json{{"kind", vibration ? "vibration" : "sound"}, {"id", event.id}};
        if (!event.path.empty()) {
            std::string id = std::to_string(event.id);
            {
                // Locked because sounds are played on the program's threads while sound() reads
                // the map on server threads. The file is recorded before the event is published,
                // so a page that asks for it at once finds it: id 4096 is sent as "/sounds/4096".
                // Entries stay after the program disposes of the sound, so a page that is late can
                // still fetch it.
                std::lock_guard lock(soundsMutex_);
                soundFiles_[id] = event.path;
            }
            json["url"] = kSoundsPrefix + id;
        }
        hub_.publish(EventHub::soundEvent, compact(json));
    }

    DisplayOptions options_;
    std::optional<AccessGuard> guard_; // made once the port is known
    ScreenBridge bridge_; // main thread only
    DeviceActions device_;
    EventHub hub_;
    HttpServer server_;
    std::atomic<bool> stopping_{false};
    std::mutex soundsMutex_;
    std::map<std::string, std::string> soundFiles_; // sounds from files the program played, by id
};

// Guards the pointer below and is held through the whole of start() and stop(), so that two starts
// cannot overlap.
std::mutex displayMutex;
// Never destroyed at exit: a program that exits from inside a request must not wait here for that request.
std::shared_ptr<Display>& running = *new std::shared_ptr<Display>;

} // namespace

std::string DisplayAddress::baseURL() const { return "http://" + host + ":" + std::to_string(port) + "/"; }

// Carries the token, so it goes to standard output only, while the log gets baseURL(). The token's
// hexadecimal digits need no escaping in an address.
std::string DisplayAddress::openURL() const { return baseURL() + "?" + AccessGuard::tokenQueryKey + "=" + token; }

DisplayAddress DisplayServer::start(DisplayOptions options) {
    std::lock_guard lock(displayMutex);
    if (running) throw std::logic_error("The display is already running");
    uint16_t port = resolvePort(options);
    // Read now because the options are moved into the display on the next line.
    bool print = options.printAddress;
    // Must be owned by a shared pointer before start() is called, since start() takes a weak and a
    // strong pointer to the display itself.
    auto display = std::make_shared<Display>(std::move(options));
    display->start(port);
    DisplayAddress address;
    address.port = display->port();
    address.token = display->guard().token();
    // Set only after start() has succeeded; if it throws, for instance because all ports are
    // taken, the display counts as not running and can be started again.
    running = display;
    FND_LOG("The display serves " + address.baseURL() + " (open the address printed at start)");
    if (print) {
        std::printf("Display: %s\n", address.openURL().c_str());
        std::fflush(stdout);
    }
    return address;
}

void DisplayServer::stop() {
    std::lock_guard lock(displayMutex);
    if (!running) return;
    running->stop();
    // Blocks the display queued on the main queue hold it until they have run (and find it stopped).
    running.reset();
}

bool DisplayServer::isRunning() {
    std::lock_guard lock(displayMutex);
    return running != nullptr;
}

} // namespace display
