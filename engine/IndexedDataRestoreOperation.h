#pragma once
// IndexedDataRestoreOperation: the restore step of the twelve data kinds. For each kind the session holds, it
// fetches the kind's index and the parts it names from the session folder, joins them, decrypts the archive when
// the session is encrypted and unpacks the kind's own folders (or the selected preference and SpringBoard files) at
// their places. A kind that fails is reported in the error text; the others go on.
#include "engine/DataRestoreOperation.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// Why the part names an index of `kind` lists (one a line) are refused: more than a kind may have, or a name that
// is no part of the kind; none when they may be fetched.
std::optional<std::string> indexPartsRefusal(const std::vector<std::string>& parts, const std::string& kind);

class IndexedDataRestoreOperation : public DataRestoreOperation {
public:
    void main() override;
    void restoreDataIndex();
    // Reads the fetched index of `activeDirectory`, fetches its parts and unpacks them.
    void processDataIndexFile();

    const std::vector<std::string>& hasDataIndexSelector() const { return hasDataIndexSelector_; }
    const std::vector<std::string>& activeDirectories() const { return activeDirectories_; }

private:
    // The member paths (without the leading "/") that the active kind restores.
    std::vector<std::string> membersOfActiveKind() const;

    std::vector<std::string> hasDataIndexSelector_;
    std::vector<std::string> activeDirectories_;
};

} // namespace tessaly
