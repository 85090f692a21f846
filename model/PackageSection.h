#pragma once
// PackageSection: the packages of one section of the package lists, with counts by selection and a search filter.
// Its package list has its own lock; a caller that also holds the package list's lock takes that one first.
#include "model/CydiaFile.h"

#include <atomic>
#include <compare>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class PackageSection {
public:
    using Packages = std::vector<std::shared_ptr<CydiaFile>>;
    using PackageFilter = std::function<bool(const CydiaFile&)>;

    static constexpr char kNoSectionName[] = "(No Section)";

    // The section's name, or "(No Section)" without one. No packages, not sorted.
    explicit PackageSection(const std::optional<std::string>& name);

    const std::string& name() const { return name_; }
    bool isPackageSorted() const { return fPkgSorted_.load(std::memory_order_relaxed); }
    void setFPkgSorted(bool sorted) { fPkgSorted_.store(sorted, std::memory_order_relaxed); }

    Packages packages() const;
    void setPackages(Packages packages);
    void addPackage(std::shared_ptr<CydiaFile> package);
    // The packages that pass the current filter, in list order; every package while there is no filter.
    Packages filteredPackages() const;
    // An empty filter shows every package.
    void setPackageFilter(PackageFilter filter);

    // Same name, exact text.
    bool isEqual(const PackageSection& other) const { return name_ == other.name_; }
    // Sorts this section's packages by name first (unless it is marked sorted), then orders by name, case ignored.
    std::weak_ordering compare(const PackageSection& other);

    int32_t countBackupablePackages() const;
    int32_t countRestorablePackages() const;
    bool hasBackupablePackage() const;
    bool hasRestorablePackage() const;

    std::string description() const;

private:
    int32_t countWhere(bool (CydiaFile::*test)() const) const;

    const std::string name_;
    std::atomic<bool> fPkgSorted_{false};
    mutable std::recursive_mutex mutex_;
    Packages packages_;
    std::optional<Packages> filteredPackages_;
};

} // namespace tessaly
