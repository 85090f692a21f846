#pragma once
// The XML of the SugarSync service: the three request templates ("Auth", "CreateFolder", "CreateFile") filled in
// one pass with escaped text, the entries of a folder listing, and the token's expiry dates.
#include "fnd/text/Date.h"
#include "fnd/values/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr char kSugarSyncAuthTemplate[] = "Auth";
inline constexpr char kSugarSyncCreateFolderTemplate[] = "CreateFolder";
inline constexpr char kSugarSyncCreateFileTemplate[] = "CreateFile";
inline constexpr char kSugarSyncFolderType[] = "folder";
// The pattern in which the token's expiry is kept in the keychain.
inline constexpr char kSugarSyncExpiryPattern[] = "yyyy-MM-dd HH:mm:ss.SSSZZZ";

struct SugarSyncPlaceholder {
    std::string word;
    std::string value;
    bool caseIgnored = false;
};

// One item of a folder listing: a "collection" (type "folder" for a folder) or a "file" (no type).
struct SugarSyncEntry {
    // As stored on the service: percent-encoded by the program.
    std::string displayName;
    std::string ref;
    std::optional<std::string> type;
    std::string presentOnServer;
    std::string fileData;
    // The folder it was listed in or made in.
    std::string parentRef;

    bool isFolder() const { return type == kSugarSyncFolderType; }
    bool isFile() const { return !type.has_value(); }
    // The display name decoded; the stored text itself when it holds no valid escapes.
    std::string decodedName() const;
};

class SugarSyncXml {
public:
    // The template file of that name in the bundle's "templates" folder (or the folder set for tests); none when it
    // is missing.
    static std::optional<std::string> templatePath(const std::string& name);
    static void setTemplateFolderForTesting(std::optional<std::string> folder);
    static std::optional<std::string> readTemplate(const std::string& name);

    // Every placeholder replaced in one left-to-right pass by its value, escaped as XML text: what a value holds is
    // never looked at again, so it can neither close an element nor pull in another placeholder's value.
    static std::string fill(std::string_view text, const std::vector<SugarSyncPlaceholder>& placeholders);

    // A whole answer; throws fnd::FormatError with the reader's description when it is not well formed.
    static fnd::Value readDocument(std::string_view xml);
    // The "collection" elements (folders only, unless allCollections) and the "file" elements present on the
    // server, of a "collectionContents" answer.
    static std::vector<SugarSyncEntry> entries(const fnd::Value& document, const std::string& parentRef,
                                               bool withFiles);

    // Whether a "collectionContents" answer says that more items follow ("hasMore"), and how many items of any kind
    // it holds (the next page starts after them).
    static bool hasMore(const fnd::Value& document);
    static size_t listedCount(const fnd::Value& document);

    // The service's ISO 8601 expiry ("2010-11-18T19:10:08.404-08:00", with or without fractional seconds, "Z"
    // for UTC); none when it does not read.
    static std::optional<fnd::Date> expiryFromService(std::string_view text);
    static std::string storedExpiryText(fnd::Date date);
    static std::optional<fnd::Date> expiryFromStoredText(std::string_view text);
};

} // namespace tessaly
