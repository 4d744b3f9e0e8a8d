// The URL value type beyond what the web-platform-tests data covers: the record fields that
// tell null from empty, origins and their equality, input that is not UTF-8, failure as a
// value, form-urlencoded queries, and parsing from several threads at once.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "url/url.hpp"

namespace quorvane::url {
namespace {

// A failed parse is recorded with its input and a default Url comes back, so the caller carries on
// without dereferencing an empty optional.
Url parsed(std::string_view input) {
    auto url = Url::parse(input);
    EXPECT_TRUE(url) << input;
    return url ? *url : Url{};
}

TEST(Url, QueryAndFragmentTellNullFromEmpty) {
    struct Case {
        std::string_view input;
        std::optional<std::string_view> query, fragment;
        // These two getters hide the difference: a null and an empty component both give "", and
        // the leading "?" or "#" appears only when text follows it.
        std::string_view search, hash;
    };
    const Case cases[] = {
        {"https://h/p", std::nullopt, std::nullopt, "", ""},
        {"https://h/p?", "", std::nullopt, "", ""},
        {"https://h/p#", std::nullopt, "", "", ""},
        {"https://h/p?#", "", "", "", ""},
        {"https://h/p?a=1#top", "a=1", "top", "?a=1", "#top"},
        {"sc:opaque?#", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = parsed(c.input);
        // The comparison is between optionals, so a null query does not equal an empty one.
        EXPECT_EQ(url.query(), c.query);
        EXPECT_EQ(url.fragment(), c.fragment);
        EXPECT_EQ(url.search(), c.search);
        EXPECT_EQ(url.hash(), c.hash);
    }
}

TEST(Url, RecordFields) {
    struct Case {
        std::string_view input;
        std::string_view scheme;
        bool special, has_host, opaque_path, credentials;
        std::optional<std::uint16_t> port;
        // Only the "#" and what follows it are dropped; credentials, port and query stay.
        std::string_view without_fragment;
    };
    const Case cases[] = {
        {"https://u:p@h:8443/a#f", "https", true, true, false, true, 8443, "https://u:p@h:8443/a"},
        {"https://:p@h/", "https", true, true, false, true, std::nullopt, "https://:p@h/"},
        {"HTTP://h:80/", "http", true, true, false, false, std::nullopt, "http://h/"},
        {"file:///etc/hosts", "file", true, true, false, false, std::nullopt, "file:///etc/hosts"},
        {"sc://h:0/x", "sc", false, true, false, false, 0, "sc://h:0/x"},
        {"sc://", "sc", false, true, false, false, std::nullopt, "sc://"},
        {"sc:/a/b", "sc", false, false, false, false, std::nullopt, "sc:/a/b"},
        {"mailto:someone@example.com", "mailto", false, false, true, false, std::nullopt,
         "mailto:someone@example.com"},
        {"com.quorvane.app://callback?code=1#x", "com.quorvane.app", false, true, false, false,
         std::nullopt, "com.quorvane.app://callback?code=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Url url = parsed(c.input);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.is_special(), c.special);
        EXPECT_EQ(url.has_host(), c.has_host);
        EXPECT_EQ(url.has_opaque_path(), c.opaque_path);
        EXPECT_EQ(url.has_credentials(), c.credentials);
        EXPECT_EQ(url.port_number(), c.port);
        EXPECT_EQ(url.href_without_fragment(), c.without_fragment);
    }
}

TEST(Url, ComponentsOfAnEmptyHostAndPathStartingWithAnEmptySegment) {
    // "/." keeps "//" in a host-less path from reading as an authority; the getters skip it.
    const Url url = parsed("web+demo:/.//not-a-host/");
    EXPECT_EQ(url.href(), "web+demo:/.//not-a-host/");
    EXPECT_EQ(url.pathname(), "//not-a-host/");
    EXPECT_FALSE(url.has_host());
    EXPECT_EQ(url.host(), "");
    const auto again = Url::parse(url.href());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, url);
}

// Tuple origins compare scheme, host and port, so paths, queries and credentials make no
// difference, and an explicit 443 on https equals none. A blob URL takes the origin of the URL
// inside it.
TEST(Url, Origins) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    const Case cases[] = {
        {"https://quorvane.com/app", "https://quorvane.com:443/other?x#y", true},
        {"https://quorvane.com/", "https://QUORVANE.com./", false},  // trailing dot differs
        {"https://quorvane.com/", "http://quorvane.com/", false},
        {"https://quorvane.com/", "https://quorvane.com:444/", false},
        {"https://quorvane.com/", "https://app.quorvane.com/", false},
        {"https://user:pw@quorvane.com/", "https://quorvane.com/", true},
        {"blob:https://quorvane.com/uuid", "https://quorvane.com/", true},
        {"data:text/plain,x", "data:text/plain,x", false},  // opaque origins
        {"file:///a", "file:///a", false},
        {"com.quorvane.app://cb", "com.quorvane.app://cb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        // Each side is parsed separately, so two opaque origins differ even when the input text is
        // identical, as in the data: row.
        EXPECT_EQ(parsed(c.a).origin() == parsed(c.b).origin(), c.same);
    }
    // The port is written only when it is not the scheme's default: 8443 stays here, and 443
    // disappears in the next check.
    EXPECT_EQ(parsed("https://quorvane.com:8443/x").origin().serialize(), "https://quorvane.com:8443");
    EXPECT_EQ(parsed("https://[::1]:443/").origin().serialize(), "https://[::1]");
    EXPECT_EQ(parsed("about:blank").origin().serialize(), "null");
    const Origin origin = parsed("wss://h:1/").origin();
    // Stops the test before the tuple getters are read on an opaque origin.
    ASSERT_FALSE(origin.is_opaque());
    EXPECT_EQ(origin.scheme(), "wss");
    EXPECT_EQ(origin.host(), "h");
    EXPECT_EQ(origin.port(), std::optional<std::uint16_t>(1));
    // Each call makes a distinct opaque origin, whereas tuples built from the same parts are
    // equal.
    EXPECT_NE(Origin::opaque(), Origin::opaque());
    EXPECT_EQ(Origin::tuple("https", "h", std::nullopt), Origin::tuple("https", "h", std::nullopt));
}

// The number of replacement characters follows the UTF-8 decoder. The cut-off sequence E2 82
// becomes one U+FFFD, but ED A0 80 becomes three, because A0 may not follow ED and each byte is
// then replaced by itself.
TEST(Url, InputThatIsNotUtf8ReadsAsReplacementCharacters) {
    struct Case {
        std::string_view input;
        std::optional<std::string_view> href;  // nothing: failure
    };
    const Case cases[] = {
        {"https://h/\xFF", "https://h/%EF%BF%BD"},
        {"https://h/?\xC3", "https://h/?%EF%BF%BD"},
        {"https://h/#\xE2\x82", "https://h/#%EF%BF%BD"},
        {"https://h/\xED\xA0\x80", "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate
        {"https://h/\xC3\xA9", "https://h/%C3%A9"},
        {"https://\xFF/", std::nullopt},    // U+FFFD is no valid host character
        {"https://%FF/", std::nullopt},
        {"sc://\xFF/", "sc://%EF%BF%BD/"},  // opaque hosts are only percent-encoded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        // Fatal on purpose: past this point a parsed url implies that c.href holds a value, so
        // dereferencing it is valid.
        ASSERT_EQ(url.has_value(), c.href.has_value());
        if (url) {
            EXPECT_EQ(url->href(), *c.href);
        }
    }
}

TEST(Url, BadInputIsAFailureValue) {
    // The two inputs with an embedded NUL pass their length (11 and 9 bytes), since a string_view
    // made from the bare literal would end at the NUL. 65536 is one more than a 16-bit port can
    // hold, and 0x100000000 is one more than a 32-bit IPv4 address can hold.
    const std::string_view inputs[] = {
        "",
        "no scheme",
        std::string_view("http://a\0b/", 11),
        std::string_view("sc://a\0b/", 9),
        "https://",
        "https://user@/",
        "http://[::1/",
        "http://h:65536/",
        "http://h:8o/",
        "http://256.0.0.1/",
        "http://0x100000000/",
        "http://exa mple/",
        "http://xn--a.\xC3\x9F/",
        "//relative-without-base",
    };
    for (const auto input : inputs) {
        SCOPED_TRACE(std::string(input));
        EXPECT_FALSE(Url::parse(input));
    }
    // A base that does not parse by itself makes the whole call fail.
    EXPECT_FALSE(Url::parse("x", "not a base"));
    EXPECT_FALSE(Url::parse("x", "data:opaque"));  // opaque bases take only fragments
    const auto fragment_only = Url::parse("#f", "data:opaque");
    ASSERT_TRUE(fragment_only);
    EXPECT_EQ(fragment_only->href(), "data:opaque#f");
}

TEST(Url, CopiesCompareByTheirSerialisation) {
    const Url a = parsed("https://h/b");
    const Url copy = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.pathname(), "/b");
    EXPECT_EQ(parsed("HTTPS://H/./b"), a);
    EXPECT_LT(a, parsed("https://h/c"));
    // An empty fragment still puts "#" in the serialisation, which is enough to make the URLs
    // differ.
    EXPECT_NE(a, parsed("https://h/b#"));
}

TEST(Url, LongInput) {
    // 1 << 20 is 1,048,576 bytes, used three times, so the input is a little over 3 MiB.
    const std::string path(1 << 20, 'a');
    const auto url = Url::parse("https://h/" + path + "?" + path + "#" + path);
    ASSERT_TRUE(url);
    // The extra one is the leading "/". The query and fragment below are counted without their
    // delimiters.
    EXPECT_EQ(url->pathname().size(), path.size() + 1);
    EXPECT_EQ(url->query()->size(), path.size());
    EXPECT_EQ(url->fragment()->size(), path.size());
}

TEST(Url, ParsesOnSeveralThreadsAtOnce) {
    // Each thread keeps its own scratch record; IDNA state is shared read-only.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://bücher.example/a/../b?q=1", "https://xn--bcher-kva.example/b?q=1"},
        {"HTTP://EXAMPLE.com:80/%7e", "http://example.com/%7e"},
        {"file:///C|/x", "file:///C:/x"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
    };
    std::vector<std::thread> threads;
    // One slot per thread: separate vector elements can be written at the same time without a
    // lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The vectors are captured by
        // reference and outlive the threads, which are joined below.
        threads.emplace_back([&cases, &mismatches, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread t starts at case t and then cycles, so the threads tend to work on
                // different inputs at any moment: thread 1 takes cases 1, 2, 3, 0, 1 and so on.
                const auto& [input, href] = cases[(t + static_cast<std::size_t>(i)) % cases.size()];
                const auto url = Url::parse(input);
                if (!url || url->href() != href) ++mismatches[t];
            }
        });
    }
    // The joins must come before the counts are read, as they make the threads' writes visible
    // here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(FormUrlencoded, Parse) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view input;
        Pairs pairs;
    };
    // Splitting comes before decoding, so "%26" gives a literal "&" and "%2B" a literal "+", while
    // a bare "+" becomes a space. Empty pieces between "&" are skipped, only the first "="
    // separates name from value, and an invalid escape such as "%zz" is kept as it is.
    const Case cases[] = {
        {"", {}},
        {"a=b&&c=d+e", {{"a", "b"}, {"c", "d e"}}},
        {"f%20=%zz&=x&y", {{"f ", "%zz"}, {"", "x"}, {"y", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"%2B=%26&%C3%A9=%FF", {{"+", "&"}, {"\xC3\xA9", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(parse_form_urlencoded(c.input), c.pairs);
    }
}

TEST(FormUrlencoded, Serialize) {
    // A space becomes "+", while "*", "-", "." and "_" stay as they are; "~" and "!" are escaped.
    // A pair with an empty name and value still writes its "=".
    EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d=\xC3\xA9*"}, {"", ""}, {"~!", "-._"}}),
              "a+b=c%26d%3D%C3%A9*&=&%7E%21=-._");
    EXPECT_EQ(serialize_form_urlencoded({}), "");
}

}  // namespace
}  // namespace quorvane::url
