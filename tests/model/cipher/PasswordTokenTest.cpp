// The password token: known answers computed independently with "openssl enc -aes-256-cbc -K <key> -iv <iv>" over
// the password's bytes, the 44-character rule, and the key and vector taken from the settings.
#include "CipherTestSupport.h"

#include "model/PasswordToken.h"

#include <string>

namespace tessaly {
namespace {

using cipher_testing::CipherTest;

// 64 hexadecimal digits make the 32-byte key of AES-256, and the vector's 32 digits make one
// 16-byte block. The known answers hold for this pair alone, so changing either means computing
// all of them again.
constexpr char kKey[] = "E7C4A95F3B2D86E1F04C7A39D5B2E86F1C3A97D4E0B5F28C6A1D93E7B4F02C58";
constexpr char kIV[] = "5E8D2B7F4C9A6E3D1F8B5C2A7E4D9F6B";
// Ten digits, 26 small letters and 8 capitals: 44 bytes, which padding fills to 48, so the token
// has 96 hexadecimal digits.
constexpr char kFortyFour[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
constexpr char kFortyFourToken[] =
    "2D7F15E06618E66710695F523193D94574E7DAC588C77E07E4F51C67D47B23E6AE8A29151A1B5DABE1463B9405EE171E";

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

PasswordToken installationToken() {
    return PasswordToken::fromHex(kKey, kIV).value();
}

struct KnownAnswer {
    std::string password;
    std::string token;
};

TEST_F(CipherTest, TokensMatchTheOpensslCommandLine) {
    // The lengths sit on the padding's edges: 15 bytes fit one block (32 digits), while 16 bytes
    // need a second block that is all padding (64 digits).
    const KnownAnswer answers[] = {
        {"a", "58312D3A9FD88FB0085AAD77243FBB93"},
        {"abcdefghijklmno", "259A99C619AB8C3F804A86E5C1A17BAF"},
        {"abcdefghijklmnop", "028203B37866ABB4718E5EB54DACA5C9CD8394F47A50461A4B140091F074FCC5"},
        {kFortyFour, kFortyFourToken},
        // Beyond 44 characters only the first 44 count.
        {std::string(kFortyFour) + "IJKLMNOP", kFortyFourToken},
        // Characters beyond ASCII are encrypted as their UTF-8 bytes.
        {"pässwörd€", "ADB3415C918C8CA74C27B530B7695720"},
        {"😀😀", "F613E795B3600970222C9C04A0DC6D1D"},
        // 44 two-byte characters are 88 bytes; the 45th character is dropped whole.
        {repeated("é", 45),
         "4C491CF51F7D55186887CF34B5E881A9B30EAB70C6DE40B2EC63614815D13F3852CF486BE950C62C7E27D0E70FE01C34099BBAFEAE08"
         "514F5963199042C1B1501E737BB996A2BD436318EA7C51B2248FC9060834BA77F2AE58933C4B4E037EC7"},
    };
    // One token object serves every answer, so this also shows that a call starts from the same
    // vector and carries nothing over from the one before.
    const PasswordToken token = installationToken();
    for (const KnownAnswer& answer : answers) {
        SCOPED_TRACE(answer.password);
        EXPECT_EQ(token.encrypt(answer.password).value(), answer.token);
        // And back to the characters that counted.
        EXPECT_EQ(token.decrypt(answer.token).value(),
                  PasswordToken::leadingCharacters(answer.password, PasswordToken::kPasswordCharacters));
    }
    EXPECT_EQ(token.encrypt(std::string(kFortyFour) + "X").value(), token.encrypt(std::string(kFortyFour) + "YZ").value());
}

TEST_F(CipherTest, RefusesMalformedKeysAndTokensWithoutNamingThem) {
    // In order: a key one byte short, a key one byte long, a digit that is not hexadecimal, a
    // vector with an odd number of digits, and an empty vector.
    const std::pair<std::string, std::string> malformed[] = {
        {std::string(kKey).substr(2), kIV},
        {std::string(kKey) + "00", kIV},
        {std::string(kKey).replace(0, 1, "G"), kIV},
        {kKey, std::string(kIV).substr(1)},
        {kKey, ""},
    };
    for (const auto& [key, iv] : malformed) {
        const fnd::Result<PasswordToken> token = PasswordToken::fromHex(key, iv);
        ASSERT_FALSE(token.ok()) << key << " " << iv;
        EXPECT_EQ(token.error().find(key.substr(0, 8)), std::string::npos);
    }
    const PasswordToken token = installationToken();
    // Empty, odd in length, 15 bytes instead of a block, and not hexadecimal. The last is one
    // whole block of valid digits, so its form passes and the refusal has to come from what it
    // decrypts to.
    for (const std::string& notAToken : {std::string(), std::string("ABC"), std::string("5832DDB544151A57A6CB73F808A3C2"),
                                         std::string("ZZ32DDB544151A57A6CB73F808A3C2A3"),
                                         std::string("00000000000000000000000000000000")}) {
        EXPECT_FALSE(token.decrypt(notAToken).ok()) << notAToken;
    }
}

TEST_F(CipherTest, TakesKeyAndVectorFromTheSettings) {
    EXPECT_EQ(PasswordToken::fromSettings().value().encrypt("a").value(), "58312D3A9FD88FB0085AAD77243FBB93");

    // The vector stays as it was, so the new token must equal one built from this key and kIV. It
    // also shows that fromSettings reads the settings at each call.
    setSetting(kPasswordTokenKeyKey, std::string(64, '1'));
    const std::string other = PasswordToken::fromSettings().value().encrypt("a").value();
    EXPECT_NE(other, "58312D3A9FD88FB0085AAD77243FBB93");
    EXPECT_EQ(other, PasswordToken::fromHex(std::string(64, '1'), kIV).value().encrypt("a").value());

    setSetting(kPasswordTokenIVKey, "not hexadecimal");
    EXPECT_FALSE(PasswordToken::fromSettings().ok());
}

} // namespace
} // namespace tessaly
