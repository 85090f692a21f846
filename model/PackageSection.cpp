/*
 * Keeps the packages of one section behind a lock, with the result of a search filter beside the
 * full list. Setting a filter stores the packages that pass, and filteredPackages answers that
 * stored list or, without one, the full list. Counts and the description read the full list,
 * whatever the filter. Comparing sections may also reorder the left one's packages by name, so
 * sorting sections changes them.
 */
#include "model/PackageSection.h"

#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kDescriptionFormat[] = "%@:%lu";

} // namespace

PackageSection::PackageSection(const std::optional<std::string>& name) : name_(name.value_or(kNoSectionName)) {}

PackageSection::Packages PackageSection::packages() const {
    std::lock_guard lock(mutex_);
    return packages_;
}

void PackageSection::setPackages(Packages packages) {
    std::lock_guard lock(mutex_);
    packages_ = std::move(packages);
}

void PackageSection::addPackage(std::shared_ptr<CydiaFile> package) {
    std::lock_guard lock(mutex_);
    packages_.push_back(std::move(package));
}

PackageSection::Packages PackageSection::filteredPackages() const {
    std::lock_guard lock(mutex_);
    return filteredPackages_ ? *filteredPackages_ : packages_;
}

void PackageSection::setPackageFilter(PackageFilter filter) {
    std::lock_guard lock(mutex_);
    if (!filter) {
        filteredPackages_.reset();
        return;
    }
    // The filter runs here, under the lock, and only its result is kept. When nothing passes, an
    // empty list is stored, which differs from no list: filteredPackages then answers no packages
    // rather than all.
    Packages passing;
    for (const auto& package : packages_) {
        if (filter(*package)) passing.push_back(package);
    }
    filteredPackages_ = std::move(passing);
}

std::weak_ordering PackageSection::compare(const PackageSection& other) {
    if (!isPackageSorted()) {
        std::lock_guard lock(mutex_);
        CydiaFile::sortByName(packages_);
    }
    // Names are const after construction, so comparing them needs neither section's lock.
    return fnd::compareText(name_, other.name_, fnd::CaseInsensitive);
}

int32_t PackageSection::countWhere(bool (CydiaFile::*test)() const) const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(
        std::count_if(packages_.begin(), packages_.end(), [&](const auto& package) { return ((*package).*test)(); }));
}

int32_t PackageSection::countBackupablePackages() const {
    return countWhere(&CydiaFile::isBackupSelected);
}

int32_t PackageSection::countRestorablePackages() const {
    return countWhere(&CydiaFile::isRestoreSelected);
}

bool PackageSection::hasBackupablePackage() const {
    return countBackupablePackages() > 0;
}

bool PackageSection::hasRestorablePackage() const {
    return countRestorablePackages() > 0;
}

std::string PackageSection::description() const {
    std::lock_guard lock(mutex_);
    // A section without a name and without packages gives "(No Section):0".
    return fnd::format(kDescriptionFormat, name_, static_cast<unsigned long>(packages_.size()));
}

} // namespace tessaly
