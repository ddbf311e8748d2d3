// Which links the import hands to the downloader.
#include <gtest/gtest.h>

#include <string>

#include "engine/support/Support.h"

namespace qrv {
namespace {

// A link of exactly `bytes` bytes on the main host, padded in its query.
std::string linkOfLength(std::size_t bytes) {
    std::string link = "https://www.youtube.com/watch?v=";
    link.append(bytes - link.size(), 'a');
    return link;
}

TEST(VideoLink, AcceptsTheFiveHostsInAnyLetterCase) {
    const char* accepted[] = {
        "https://youtu.be/dQw4w9WgXcQ",
        "https://youtube.com/watch?v=dQw4w9WgXcQ",
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
        "https://m.youtube.com/watch?v=dQw4w9WgXcQ",
        "https://music.youtube.com/watch?v=dQw4w9WgXcQ",
        "https://WWW.YouTube.COM/watch?v=x",       // the host is compared in lower case
        "https://youtu.be?t=3",                    // host ends at "?"
        "https://youtube.com#t=3",                 // or at "#"
        "https://youtu.be/",                       // a bare "/" ends it too
        "https://www.youtube.com/results?search_query=caf\xc3\xa9+m\xc3\xbasica",  // UTF-8 query
    };
    for (const char* link : accepted) EXPECT_TRUE(validYouTubeUrl(link)) << link;
}

TEST(VideoLink, RefusesOtherSchemesHostsAndForms) {
    const char* refused[] = {
        "",
        "HTTPS://www.youtube.com/watch?v=x",        // the scheme is compared byte for byte
        "Https://youtu.be/x",
        "http://www.youtube.com/watch?v=x",
        "https:/www.youtube.com/watch?v=x",
        "https://youtu.be",                         // no "/", "?" or "#" after the host
        "https://www.youtube.com",
        "https://www.youtube.com:443/watch?v=x",    // a port
        "https://user@www.youtube.com/watch?v=x",   // a user name
        "https://youtube.com.example.org/watch?v=x",
        "https://example.org/www.youtube.com/",
        "https://evil.youtube.com/watch?v=x",
        "https://youtube.co/watch?v=x",
        "https:///watch?v=x",
        "https://www.youtube.com/watch?v=a b",      // space
        "https://www.youtube.com/watch?v=a\tb",     // tab
        "https://www.youtube.com/watch?v=a\nb",
        "https://www.youtube.com/watch?v=\"x\"",    // double quote
        "https://www.youtube.com/watch?v=a\\b",     // backslash
        "https://www.youtube.com/watch?v=a\x7f",    // DEL
        "https://www.youtube.com/watch?v=a\x01",
        " https://youtu.be/x",
    };
    for (const char* link : refused) EXPECT_FALSE(validYouTubeUrl(link)) << link;
}

TEST(VideoLink, RefusesAnEmbeddedNul) {
    const std::string link("https://youtu.be/a\0b", 20);
    EXPECT_FALSE(validYouTubeUrl(link));
}

TEST(VideoLink, AcceptsUpTo2048Bytes) {
    EXPECT_TRUE(validYouTubeUrl(linkOfLength(2048)));
    EXPECT_FALSE(validYouTubeUrl(linkOfLength(2049)));
}

}  // namespace
}  // namespace qrv
