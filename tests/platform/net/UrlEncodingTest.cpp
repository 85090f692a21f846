// What the services see of our paths and forms.
#include "net/UrlEncoding.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// Checks percent encoding, form bodies and origins against expected strings. Each table row is
// encoded twice: whole, where a slash becomes %2F, and as a path, where slashes stay. The whole
// form must also decode back to the exact text.
TEST(UrlEncodingTest, EncodesTextForUrlsAndForms) {
    struct Case {
        std::string text;
        std::string encoded;
        std::string path;
    };
    const Case cases[] = {
        {"/Tessaly/2016-01-02_10~11~12.tessarc", "%2FTessaly%2F2016-01-02_10~11~12.tessarc",
         "/Tessaly/2016-01-02_10~11~12.tessarc"},
        {"Jo's iPhone", "Jo%27s%20iPhone", "Jo%27s%20iPhone"},
        {"caf\xC3\xA9+&=?#", "caf%C3%A9%2B%26%3D%3F%23", "caf%C3%A9%2B%26%3D%3F%23"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(percentEncoded(item.text), item.encoded);
        EXPECT_EQ(pathEncoded(item.text), item.path);
        EXPECT_EQ(percentDecoded(item.encoded), item.text);
    }
    // A percent sign needs two hex digits after it: a cut or non-hex escape gives no value, not
    // partial text.
    EXPECT_EQ(percentDecoded("%2"), std::nullopt);
    EXPECT_EQ(percentDecoded("%zz"), std::nullopt);

    const std::string form = formEncoded({{"grant_type", "refresh_token"}, {"refresh_token", "a/b+c"}});
    EXPECT_EQ(form, "grant_type=refresh_token&refresh_token=a%2Fb%2Bc");
    EXPECT_EQ(formField(form, "refresh_token"), "a/b+c");
    // A plus in a form reads as a space, so the a/b+c above survives only because its plus was
    // written as %2B.
    EXPECT_EQ(formField("code=x+y&state=1", "code"), "x y");
    EXPECT_EQ(formField(form, "missing"), std::nullopt);
}

TEST(UrlEncodingTest, OriginsNameSchemeHostAndPort) {
    EXPECT_EQ(originOf("https://API.Example.com/1/x?y=1"), "https://api.example.com:443");
    EXPECT_EQ(originOf("https://127.0.0.1:8443/a"), "https://127.0.0.1:8443");
    EXPECT_EQ(originOf("http://example.com"), "http://example.com:80");
    // A host that merely begins with another host's name is a different origin.
    EXPECT_NE(originOf("https://example.com"), originOf("https://example.com.evil.test"));
    EXPECT_EQ(originOf("not a url"), std::nullopt);
    EXPECT_EQ(withoutQuery("https://h/p?token=secret#f"), "https://h/p");
}

} // namespace
} // namespace net
