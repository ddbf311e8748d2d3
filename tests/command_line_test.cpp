// The Windows command line built from an argument list: every argument must come back unchanged
// under the standard parsing rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/support/Support.h"

namespace qrv {
namespace {

struct QuotingCase {
    const char* argument;
    const char* quoted;
};

TEST(CommandLineQuoting, QuotesEachArgumentAlone) {
    const QuotingCase cases[] = {
        {"plain", R"("plain")"},                                  // quoted even without a space
        {"with space", R"("with space")"},
        {R"(say "hi")", R"("say \"hi\"")"},                       // a quote gains one backslash
        {R"(C:\Tools\)", R"("C:\Tools\\")"},                      // a trailing backslash is doubled
        {R"(a\\"b)", R"("a\\\\\"b")"},                            // two backslashes and a quote: five and the quote
        {R"(C:\path\file)", R"("C:\path\file")"},                 // backslash before a letter stays single
        {"tab\tand\nline", "\"tab\tand\nline\""},                 // other characters stay inside the quotes
        {R"(\\server\share\\)", R"("\\server\share\\\\")"},
        {"na\xC3\xAFve", "\"na\xC3\xAFve\""},
    };
    for (const QuotingCase& c : cases) EXPECT_EQ(quotedCommandLine({c.argument}), c.quoted) << c.argument;
}

TEST(CommandLineQuoting, SeparatesArgumentsByOneSpace) {
    EXPECT_EQ(quotedCommandLine({R"(C:\Tools\ffmpeg.exe)", "-i", "in put.wav"}),
              R"("C:\Tools\ffmpeg.exe" "-i" "in put.wav")");
    EXPECT_EQ(quotedCommandLine({}), "");
}

}  // namespace
}  // namespace qrv
