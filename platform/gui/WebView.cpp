/*
 * Loads a page from an address or a string, keeps its HTML and draws a title and a list of links
 * from it. A load runs from start through the main queue to fetch, and the loader's answer comes
 * back through the main queue to finish, which may send a redirect round to fetch again. Every
 * load takes a new number from generation_, and a step that finds another number there gives up.
 * File and blank pages are answered by the built-in loader, others by the one installed for all
 * web views. The helpers at the top scan markup without building a tree.
 */
#include "gui/WebView.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>

#include "fnd/Log.h"
#include "fnd/files/FileURL.h"
#include "fnd/threads/MainQueue.h"
#include "gui/DescribeHelpers.h"
#include "fnd/files/FileStream.h"

namespace gui {

namespace {

// Guards the pointer alone, not the loader's own work. contentLoader() hands out a copy, so a
// loader replaced in the meantime lives on while a caller uses it.
std::mutex gLoaderMutex;
std::shared_ptr<WebContentLoader> gLoader;

constexpr const char* kFileScheme = "file:";

std::string mimeTypeOf(const std::string& path) {
    // The last dot of the whole path counts: "/a.b/page" gives "b/page", which matches nothing and
    // ends in the general type. The comparison is case-sensitive.
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "txt" || ext == "log") return "text/plain";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "pdf") return "application/pdf";
    return "application/octet-stream";
}

// Plain ASCII whatever the locale, so the bytes of UTF-8 characters pass unchanged.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Where `needle` (in lower case) starts in `text` at `from` or after, case ignored; npos when nowhere.
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
    // Written as a sum because text.size() - needle.size() would wrap round when the text is the
    // shorter one.
    for (size_t i = from; i + needle.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lowered(text[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Where the element `name` (in lower case) opens at `from` or after: the position of its "<"; npos when nowhere.
size_t findElement(std::string_view text, std::string_view name, size_t from) {
    const std::string opening = "<" + std::string(name);
    for (size_t at = findIgnoringCase(text, opening, from); at != std::string_view::npos;
         at = findIgnoringCase(text, opening, at + 1)) {
        const size_t after = at + opening.size();
        // The name has to end here, or "<a" would also match "<abbr". A tag cut off right after
        // its name does not count.
        if (after < text.size() && (isSpace(text[after]) || text[after] == '>' || text[after] == '/')) return at;
    }
    return std::string_view::npos;
}

// The end of the tag that opens at `from` (its ">"), quoted attribute values passed over; npos when it has none.
size_t tagEnd(std::string_view text, size_t from) {
    // Holds the quote character that is open, or 0. The other kind of quote inside it is ordinary
    // text, and a quote that is never closed makes the result npos.
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        if (quote) {
            if (text[i] == quote) quote = 0;
        } else if (text[i] == '"' || text[i] == '\'') {
            quote = text[i];
        } else if (text[i] == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

void appendUtf8(std::string& out, unsigned long code) {
    // Zero, surrogates and values past the Unicode range have no valid encoding here, so the
    // replacement character takes their place.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // Four, six and six bits: 0x20AC gives E2, 82, AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Character references decoded: the five of XML, "&nbsp;" and numeric ones; anything else stays as written.
std::string decodedEntities(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t end = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        // A reference has at most nine characters between "&" and ";". Without this bound a lone
        // "&" would be paired with a semicolon far along in the text.
        if (end == std::string_view::npos || end - i > 10) {
            out += text[i];
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        bool done = false;
        if (name.size() > 1 && name[0] == '#') {
            // For "&#x41;" the name is "#x41", the digits are "41" in base 16, and "A" is written.
            const bool hex = lowered(name[1]) == 'x';
            const std::string digits(name.substr(hex ? 2 : 1));
            char* stop = nullptr;
            const unsigned long code = digits.empty() ? 0 : std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
            // The number has to reach the end of the digits: "&#12a;" stops at the "a" and stays
            // as written.
            if (!digits.empty() && stop && *stop == 0) {
                appendUtf8(out, code);
                done = true;
            }
        } else {
            for (const auto& [entity, shown] : named) {
                if (name == entity) {
                    out += shown;
                    done = true;
                }
            }
        }
        // Continues after the semicolon, so decoded text is not decoded again: "&amp;lt;" becomes
        // "&lt;", not "<".
        if (done) i = end;
        else out += text[i];
    }
    return out;
}

// Text as a person reads it: tags left out, references decoded, runs of white space one space, cut at `limit`
// bytes on a character's boundary.
std::string readableText(std::string_view markup, size_t limit) {
    // Tags go before references are decoded; the other way round, "&lt;b&gt;" would become a tag
    // and vanish from the text.
    std::string plain;
    for (size_t i = 0; i < markup.size(); ++i) {
        if (markup[i] == '<') {
            const size_t end = tagEnd(markup, i);
            // A tag without an end takes the rest of the markup with it.
            if (end == std::string_view::npos) break;
            i = end;
            // A tag separates words: "one<br>two" reads "one two".
            plain += ' ';
        } else {
            plain += markup[i];
        }
    }
    std::string text;
    for (char c : decodedEntities(plain)) {
        if (isSpace(c)) {
            // Drops leading white space and shortens runs, including white space that came from a
            // reference.
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += c;
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() > limit) {
        // Steps back over UTF-8 continuation bytes to the start of the character that would be
        // split. With a limit of 4, "abc" and a three-byte character are cut at 3, which leaves
        // "abc".
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    return text;
}

// The "href" of an "<a ...>" tag (the text between "<a" and ">"), decoded; none when it has none.
std::optional<std::string> hrefOf(std::string_view tag) {
    size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '/')) ++i;
        const size_t nameStart = i;
        while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
        std::string name(tag.substr(nameStart, i - nameStart));
        for (char& c : name) c = lowered(c);
        while (i < tag.size() && isSpace(tag[i])) ++i;
        std::string_view value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && isSpace(tag[i])) ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                // Without a closing quote the value runs to the end of the tag. The position then
                // passes the end, which the loop conditions allow for.
                const size_t end = std::min(tag.find(quote, i), tag.size());
                value = tag.substr(i, end - i);
                i = end + 1;
            } else {
                // An unquoted value ends at white space alone, so the slashes of a path stay in
                // it.
                const size_t start = i;
                while (i < tag.size() && !isSpace(tag[i])) ++i;
                value = tag.substr(start, i - start);
            }
        }
        // The first href counts. One without a value gives an empty string rather than none, and
        // resolvedLink turns that down.
        if (name == "href") return decodedEntities(value);
        if (name.empty() && i == nameStart) ++i;
    }
    return std::nullopt;
}

// `href` made absolute against the page's address; empty when it leads nowhere that could be followed.
std::string resolvedLink(std::string href, const std::string& page) {
    while (!href.empty() && isSpace(href.front())) href.erase(href.begin());
    while (!href.empty() && isSpace(href.back())) href.pop_back();
    for (unsigned char c : href) {
        // White space at the ends is gone by now, so this rejects control characters inside the
        // address, a line break for example.
        if (c < 0x20 || c == 0x7F) return {};
    }
    if (href.empty() || href.front() == '#') return {};
    const size_t colon = href.find(':');
    const size_t firstSeparator = href.find_first_of("/?#");
    // The colon has to come before any "/", "?" or "#": "mailto:x" has a scheme, while "a/b:c" is
    // a relative path.
    const bool hasScheme = colon != std::string::npos && colon > 0 && colon < firstSeparator &&
                           std::isalpha(static_cast<unsigned char>(href[0])) &&
                           std::all_of(href.begin(), href.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                           });
    if (hasScheme) {
        std::string scheme = href.substr(0, colon);
        for (char& c : scheme) c = lowered(c);
        // These carry script or content in the address itself instead of naming a page to go to.
        if (scheme == "javascript" || scheme == "vbscript" || scheme == "data") return {};
        return href;
    }
    const size_t schemeEnd = page.find("://");
    // A relative link needs a page address with "://" in it; without one there is nothing to
    // resolve against.
    if (schemeEnd == std::string::npos) return {};
    // Keeps the page's scheme with its colon; the href brings its own slashes and host.
    if (href.rfind("//", 0) == 0) return page.substr(0, schemeEnd + 1) + href;
    const size_t authorityEnd = page.find_first_of("/?#", schemeEnd + 3);
    const std::string origin = page.substr(0, authorityEnd);
    if (href.front() == '/') return origin + href;
    // The query and fragment are left off. When there are none, the subtraction from npos still
    // gives a length past the end, and substr stops at the end.
    const std::string path = authorityEnd == std::string::npos ? std::string("/")
                                                               : page.substr(authorityEnd, page.find_first_of("?#", authorityEnd) - authorityEnd);
    if (href.front() == '?') return origin + (path.empty() || path.front() != '/' ? "/" : path) + href;
    // Everything up to the last slash: from a page at "/docs/a.html", "b.html" leads to
    // "/docs/b.html".
    const std::string folder = path.empty() || path.front() != '/' ? "/" : path.substr(0, path.rfind('/') + 1);
    return origin + folder + href;
}

} // namespace

WebPageOutline WebPageOutline::read(std::string_view html, const std::string& pageUrl) {
    WebPageOutline outline;
    // Bounds the work on a huge page: what lies beyond this is not looked at, and an element cut
    // off here counts as unfinished.
    const std::string_view text = html.substr(0, std::min(html.size(), kScannedBytes));
    if (const size_t title = findElement(text, "title", 0); title != std::string_view::npos) {
        const size_t open = tagEnd(text, title);
        if (open != std::string_view::npos) {
            const size_t close = findIgnoringCase(text, "</title", open);
            // Without a closing tag the rest of the scanned text is taken, up to the size limit.
            outline.title = readableText(text.substr(open + 1, close == std::string_view::npos ? text.npos : close - open - 1),
                                         kMaximumTextBytes);
        }
    }
    for (size_t at = findElement(text, "a", 0); at != std::string_view::npos && outline.links.size() < kMaximumLinks;
         at = findElement(text, "a", at + 1)) {
        const size_t open = tagEnd(text, at);
        if (open == std::string_view::npos) break;
        // The 2 skips "<a", so hrefOf sees the attributes alone.
        const auto href = hrefOf(text.substr(at + 2, open - at - 2));
        const size_t close = findIgnoringCase(text, "</a", open);
        const std::string shown =
            readableText(text.substr(open + 1, close == std::string_view::npos ? text.npos : close - open - 1),
                         kMaximumTextBytes);
        if (href && href->size() <= kMaximumUrlBytes) {
            std::string url = resolvedLink(*href, pageUrl);
            // A link without readable text, such as one around an image, is shown by its address.
            // Links dropped here do not count towards kMaximumLinks.
            if (!url.empty() && url.size() <= kMaximumUrlBytes) outline.links.push_back({shown.empty() ? url : shown, url});
        }
        if (close == std::string_view::npos) break;
        // The search resumes at the closing tag, so an "<a" inside this link's text is not listed
        // separately.
        at = close;
    }
    return outline;
}

// Calls done exactly once on every path, before returning and on the caller's thread. fetch relies
// on this when it uses a temporary loader.
void FileContentLoader::load(const std::string& url, std::function<void(WebLoadResult)> done) {
    WebLoadResult result;
    result.url = url;
    if (url == WebView::blankURL) {
        result.ok = true;
        result.mimeType = "text/html";
        return done(std::move(result));
    }
    if (!url.starts_with(kFileScheme)) {
        result.error = "No loader for " + url + ": only file: URLs can be shown without the network layer";
        return done(std::move(result));
    }
    auto path = fnd::fileURLPath(url);
    struct stat info {};
    // Folders, pipes and devices are turned away along with missing files.
    if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        result.error = "The file of " + url + " cannot be found";
        return done(std::move(result));
    }
    // Checked before reading, so a file over the limit is not brought into memory.
    if (static_cast<size_t>(info.st_size) > maximumSize) {
        result.error = "The file of " + url + " is too large to show";
        return done(std::move(result));
    }
    fnd::InputFileStream in(*path);
    std::ostringstream content;
    // An empty file puts content, not in, into its failed state, so it still loads as a page with
    // an empty body.
    content << in.rdbuf();
    if (!in && !in.eof()) {
        result.error = "The file of " + url + " cannot be read";
        return done(std::move(result));
    }
    result.ok = true;
    result.body = content.str();
    result.mimeType = mimeTypeOf(*path);
    done(std::move(result));
}

void WebView::setContentLoader(std::shared_ptr<WebContentLoader> loader) {
    std::lock_guard lock(gLoaderMutex);
    // Applies to later fetches of all web views. With null, fetch falls back to the file loader,
    // which answers other addresses with an error.
    gLoader = std::move(loader);
}

std::shared_ptr<WebContentLoader> WebView::contentLoader() {
    std::lock_guard lock(gLoaderMutex);
    return gLoader;
}

WebView::WebView(const Rect& frame) : ScrollView(frame) { setBackgroundColor(Color::whiteColor()); }

void WebView::loadRequest(const std::string& url) { start(url, WebNavigationType::Other); }

void WebView::userFollowLink(const std::string& url) { start(url, WebNavigationType::LinkClicked); }

void WebView::reload() {
    // Before the first load there is no address and nothing happens. After redirects this asks for
    // the last address reached, not the first one.
    if (!url_.empty()) start(url_, WebNavigationType::Reload);
}

void WebView::start(const std::string& url, WebNavigationType type) {
    // The delegate may let go of the view during the call. The web view has to be held by a
    // shared_ptr for this.
    auto keep = shared_from_this();
    // Asked before anything changes, so a refusal leaves the current page, and a load still
    // running, as they are.
    if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, url, type)) return;
    // From here on, queued steps and answers of earlier loads no longer match and are dropped.
    unsigned generation = ++generation_;
    url_ = url;
    error_.clear();
    outline_ = {};
    loading_ = true;
    redirectsFollowed_ = 0;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    // Queued, so the caller gets control back before the delegate hears of the start. The weak
    // pointer lets the view go away in the meantime.
    fnd::MainQueue::async([weak, url, generation] {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        if (auto d = self->delegate()) d->webViewDidStartLoad(*self);
        if (self->generation_ != generation) return; // the delegate stopped or replaced the load
        self->fetch(generation, url);
    });
}

void WebView::fetch(unsigned generation, const std::string& url) {
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    auto answer = [weak, generation](WebLoadResult result) {
        // Loaders may answer at once or from another thread; either way finish runs later, from
        // the main queue. The view is held weakly, so a slow answer does not keep it alive.
        fnd::MainQueue::async([weak, generation, result = std::move(result)]() mutable {
            if (auto view = weak.lock()) view->finish(generation, std::move(result));
        });
    };
    // Blank and file addresses bypass an installed loader.
    bool builtIn = url == blankURL || url.starts_with(kFileScheme);
    auto loader = builtIn ? nullptr : contentLoader();
    if (loader) loader->load(url, answer);
    else FileContentLoader().load(url, answer);
}

void WebView::fail(const std::string& error) {
    // State is settled before the delegate is told, so it can read the error or start another load
    // from the callback.
    loading_ = false;
    // An empty error_ means no failure to summary and describeProperties, so a failure has to have
    // some text.
    error_ = error.empty() ? "The page could not be loaded" : error;
    // The loader's own words (a library's "Could not resolve host: ...") are for the log; the display says it plainly.
    // Without the query, which may carry a sign-in's state.
    FND_LOG("Page <" + url_.substr(0, url_.find('?')) + "> not loaded: " + error_);
    if (auto d = delegate()) d->didFailLoadWithError(*this, error_);
}

void WebView::finish(unsigned generation, WebLoadResult result) {
    // The second test drops a further answer to a load that has already ended under the same
    // number.
    if (generation != generation_ || !loading_) return;
    auto keep = shared_from_this();
    auto d = delegate();
    // Hops the loader has already followed. The delegate is still asked about each one, and a
    // refusal ends the load there with neither a finish nor an error call.
    for (const auto& hop : result.redirects) {
        if (d && !d->shouldStartLoadWithRequest(*this, hop, WebNavigationType::Other)) {
            loading_ = false;
            url_ = hop;
            return;
        }
        // The delegate may have stopped or replaced the load while it was being asked.
        if (generation != generation_) return;
    }
    if (!result.redirectTo.empty()) {
        // Asked before the hop is requested: a return address the delegate takes over never sees the browser.
        if (d && !d->shouldStartLoadWithRequest(*this, result.redirectTo, WebNavigationType::Other)) {
            loading_ = false;
            url_ = result.redirectTo;
            return;
        }
        if (generation != generation_) return;
        // Counts the hops requested from here since start. The one past the limit fails before
        // url_ changes, so the log names the page that sent it.
        if (++redirectsFollowed_ > kMaximumRedirects) return fail("Too many redirects");
        url_ = result.redirectTo;
        // The same number is kept: to the delegate and to stopLoading this is still one load.
        return fetch(generation, url_);
    }
    if (!result.ok) return fail(result.error);
    loading_ = false;
    // The address comes before the outline, because relative links are resolved against where the
    // page was found, not where it was asked for.
    url_ = result.url.empty() ? url_ : result.url;
    html_ = std::move(result.body);
    outline_ = WebPageOutline::read(html_, url_);
    if (d) d->webViewDidFinishLoad(*this);
}

// Goes without a loader and without asking shouldStartLoadWithRequest. The base address serves to
// resolve the links, and becomes url_.
void WebView::loadHTMLString(std::string html, std::string baseURL) {
    auto keep = shared_from_this();
    unsigned generation = ++generation_;
    url_ = baseURL.empty() ? blankURL : std::move(baseURL);
    error_.clear();
    outline_ = {};
    loading_ = true;
    std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
    fnd::MainQueue::async([weak, generation, html = std::move(html)]() mutable {
        auto self = weak.lock();
        if (!self || self->generation_ != generation) return;
        // No check is needed after this call: if the delegate stops or replaces the load, finish
        // sees another number and drops the result.
        if (auto d = self->delegate()) d->webViewDidStartLoad(*self);
        WebLoadResult result;
        result.ok = true;
        result.url = self->url_;
        result.body = std::move(html);
        result.mimeType = "text/html";
        self->finish(generation, std::move(result));
    });
}

bool WebView::hasLink(const std::string& url) const {
    // Compares with the resolved address, character for character, so a relative href as written
    // in the page does not match.
    return !loading_ && std::any_of(outline_.links.begin(), outline_.links.end(),
                                    [&](const WebLink& link) { return link.url == url; });
}

void WebView::didMoveToWindow() {
    // Out of a window a running load is given up; a page that is already loaded stays.
    if (!window()) stopLoading();
}

void WebView::stopLoading() {
    if (!loading_) return;
    // cancel is a request to the loader; the new number is what makes sure that an answer still on
    // its way is dropped. The delegate is not told, and url_ stays for a later reload.
    ++generation_;
    loading_ = false;
    if (auto loader = contentLoader()) loader->cancel(url_);
}

std::string WebView::summary() const {
    std::string line = "[web " + inQuotes(url_) + "]";
    if (loading_) line += " (loading)";
    else if (!error_.empty()) line += " (failed: " + error_ + ")";
    return line;
}

std::vector<std::string> WebView::inputActions() const {
    auto actions = ScrollView::inputActions();
    actions.emplace_back("followLink");
    return actions;
}

void WebView::describeProperties(Json& properties) const {
    ScrollView::describeProperties(properties);
    properties["url"] = url_;
    properties["loading"] = loading_;
    // Null rather than an empty string when nothing failed.
    properties["error"] = error_.empty() ? Json(nullptr) : Json(error_);
    properties["html"] = html_;
    properties["title"] = outline_.title;
    Json links = Json::array();
    for (const WebLink& link : outline_.links) links.push_back({{"text", link.text}, {"url", link.url}});
    properties["links"] = std::move(links);
    properties["scalesPageToFit"] = scalesPageToFit_;
}

} // namespace gui
