/*
 * Opens its writer on first need and keeps it across writes, so the bytes of several attempts
 * collect in one file until commit or restart drops it.
 */
#include "net/DownloadTarget.h"

namespace net {

namespace {

constexpr uint32_t kDownloadedFileMode = 0600;

} // namespace

DownloadTarget::DownloadTarget(std::optional<std::string> target) : target_(std::move(target)) {}

std::string DownloadTarget::open() {
    if (writer_) return {};
    // Needs active(): the target is read unchecked.
    auto begun = fnd::AtomicFileWriter::begin(*target_, kDownloadedFileMode);
    if (!begun.ok()) return begun.error().text;
    writer_.emplace(std::move(begun).value());
    written_ = 0;
    return {};
}

std::string DownloadTarget::write(std::string_view bytes) {
    if (auto opened = open(); !opened.empty()) return opened;
    if (auto written = writer_->write(bytes); !written.ok()) return written.error().text;
    written_ += bytes.size();
    return {};
}

std::string DownloadTarget::commit() {
    // Opens even when nothing was written, so an empty answer still yields a file.
    if (auto opened = open(); !opened.empty()) return opened;
    auto committed = writer_->commit();
    // Dropped on failure too; a later write starts afresh.
    writer_.reset();
    written_ = 0;
    return committed.ok() ? std::string() : committed.error().text;
}

void DownloadTarget::restart() {
    writer_.reset();
    written_ = 0;
}

} // namespace net
