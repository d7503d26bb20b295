// The pieces of remote reading that need no server: the request signer against AWS's
// published vectors and against botocore, URLs and what is shown of them, where credentials
// come from, S3 listings, response fields, and the windows a document is read through.
#include <cstdio>
#include <cstring>
#include <map>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "io/remote/aws_config.h"
#include "io/remote/http_fields.h"
#include "io/remote/remote_document.h"
#include "io/remote/remote_stream.h"
#include "io/remote/s3_listing.h"
#include "io/remote/sigv4.h"
#include "io/remote/url.h"

using namespace zudorhost;

namespace {

struct SigningCase {
    const char *name, *id, *secret, *token, *region, *service, *date, *host, *path, *query;
    std::vector<std::pair<std::string, std::string>> headers;
    bool contentHash;
    const char *signature; // null: asked of botocore
};

std::vector<std::pair<std::string, std::string>> splitQuery(const std::string &query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        end = end == std::string::npos ? query.size() : end;
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        pairs.push_back({pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1)});
        start = end + 1;
    }
    return pairs;
}

SignedHeaders signedLines(const SigningCase &c)
{
    SigV4Signer signer({c.id, c.secret, c.token}, c.region, c.service);
    SignableRequest request;
    request.host = c.host;
    request.canonicalPath = c.path;
    request.query = splitQuery(c.query);
    request.headers = c.headers;
    request.contentHashHeader = c.contentHash;
    return signer.sign(request, c.date);
}

std::string signatureOf(const SigningCase &c)
{
    const std::string authorization = signedLines(c).back();
    return authorization.substr(authorization.find("Signature=") + 10);
}

const char kS3Id[] = "AKIAIOSFODNN7EXAMPLE", kS3Secret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
const char kSuiteId[] = "AKIDEXAMPLE", kSuiteSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// The first two from AWS's Signature Version 4 test suite, the others from the S3 API
// reference's worked examples.
const SigningCase kPublished[] = {
    {"get-vanilla", kSuiteId, kSuiteSecret, "", "us-east-1", "service", "20150830T123600Z",
     "example.amazonaws.com", "/", "", {}, false,
     "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"get-vanilla-query-order-key-case", kSuiteId, kSuiteSecret, "", "us-east-1", "service", "20150830T123600Z",
     "example.amazonaws.com", "/", "Param2=value2&Param1=value1", {}, false,
     "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"s3 GET object with a range", kS3Id, kS3Secret, "", "us-east-1", "s3", "20130524T000000Z",
     "examplebucket.s3.amazonaws.com", "/test.txt", "", {{"Range", "bytes=0-9"}}, true,
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
    {"s3 GET bucket lifecycle", kS3Id, kS3Secret, "", "us-east-1", "s3", "20130524T000000Z",
     "examplebucket.s3.amazonaws.com", "/", "lifecycle=", {}, true,
     "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    {"s3 GET bucket listing", kS3Id, kS3Secret, "", "us-east-1", "s3", "20130524T000000Z",
     "examplebucket.s3.amazonaws.com", "/", "max-keys=2&prefix=J", {}, true,
     "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
};

TEST(Signer, MatchesPublishedVectors)
{
    for (const SigningCase &c : kPublished)
        EXPECT_EQ(signatureOf(c), c.signature) << c.name;
}

// Keys and parameters that trip signers up: reserved and non-ASCII bytes encoded once, a
// token, ports, blanks inside a header value, a date that changes the day's key.
const SigningCase kOracle[] = {
    {"plain key", kS3Id, kS3Secret, "", "eu-west-1", "s3", "20240229T134500Z", "127.0.0.1:9000",
     "/bucket/scans/a.tif", "", {}, true, nullptr},
    {"encoded key", kS3Id, kS3Secret, "", "eu-west-1", "s3", "20240229T134500Z", "b.s3.eu-west-1.amazonaws.com",
     "/a%20b/c%2Bd/%C3%A9t%C3%A9~x%3D1.tif", "", {{"Range", "bytes=0-65535"}}, true, nullptr},
    {"session token", "ASIAEXAMPLE", "se/cr+et", "IQoJb3JpZ2luX2VjE//token+/=", "us-east-1", "s3",
     "20231231T235959Z", "bucket.s3.us-east-1.amazonaws.com", "/k", "", {{"If-Match", "\"abc\""}}, true, nullptr},
    {"listing with a token", kS3Id, kS3Secret, "", "ap-south-1", "s3", "20250101T000000Z", "localhost:8080",
     "/bucket", "list-type=2&prefix=a%2Fb%20c%2F&continuation-token=1%2F2%2B3%3D&encoding-type=url&max-keys=1000",
     {}, true, nullptr},
    {"blanks in a header value", kS3Id, kS3Secret, "", "us-east-1", "s3", "20240301T000000Z", "h",
     "/x", "", {{"X-Amz-Meta-Note", "  two   blanks  "}}, true, nullptr},
};

TEST(Signer, AgreesWithBotocore)
{
    nlohmann::json cases = nlohmann::json::array();
    for (const SigningCase &c : kOracle) {
        nlohmann::json headers = {{"host", c.host}};
        for (const std::string &line : signedLines(c))
            if (line.compare(0, 14, "Authorization:") != 0)
                headers[line.substr(0, line.find(':'))] = line.substr(line.find(':') + 2);
        for (const auto &[name, value] : c.headers)
            headers[name] = value;
        cases.push_back({{"host", c.host}, {"target", std::string(c.path) + (*c.query ? "?" : "") + c.query},
                         {"headers", headers}, {"date", c.date}, {"id", c.id}, {"secret", c.secret},
                         {"token", c.token}, {"region", c.region}});
    }
    const std::string input = std::string(ZUDOR_REMOTE_TESTS) + "/signing-cases.json";
    std::FILE *f = std::fopen(input.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(cases.dump().c_str(), f);
    std::fclose(f);
    std::FILE *oracle = popen(("/usr/bin/python3 " ZUDOR_REMOTE_SOURCE "/botocore_sign.py < " + input).c_str(), "r");
    ASSERT_NE(oracle, nullptr);
    char line[128];
    for (const SigningCase &c : kOracle) {
        ASSERT_NE(std::fgets(line, sizeof line, oracle), nullptr) << "botocore gave no answer for " << c.name;
        line[std::strcspn(line, "\n")] = '\0';
        EXPECT_EQ(signatureOf(c), line) << c.name;
    }
    EXPECT_EQ(pclose(oracle), 0);
}

TEST(Signer, DatesAreUtcCalendarTimes)
{
    EXPECT_EQ(amzDate(0), "19700101T000000Z");
    EXPECT_EQ(amzDate(951782400), "20000229T000000Z");
    EXPECT_EQ(amzDate(1709214300), "20240229T134500Z");
    EXPECT_EQ(amzDate(4102444799), "20991231T235959Z");
}

TEST(Urls, ShownWithoutSecrets)
{
    const std::pair<const char *, const char *> rows[] = {
        {"https://user:pa%40ss@host.example/a.tif", "https://host.example/a.tif"},
        {"http://u@h:8080/x?y=1", "http://h:8080/x?y=1"},
        {"https://b.s3.amazonaws.com/k.tif?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AK%2F1&"
         "X-Amz-Date=20240101T000000Z&X-Amz-Expires=60&X-Amz-SignedHeaders=host&X-Amz-Signature=ab&versionId=3",
         "https://b.s3.amazonaws.com/k.tif?versionId=3"},
        {"https://acct.blob.core.example/c/b.tif?sv=2022&sig=SECRET&se=2030", "https://acct.blob.core.example/c/b.tif"},
        {"https://h/p?token=t#frag", "https://h/p#frag"},
        {"https://h/p#frag?sig=1", "https://h/p#frag?sig=1"}, // a '?' in the fragment is text
        {"not a url?sig=1", "not a url?sig=1"},
        {"https://h/a@b.tif?keep=1&Signature=s", "https://h/a@b.tif?keep=1"},
        {"s3://bucket/key with space.tif", "s3://bucket/key with space.tif"},
    };
    for (const auto &[given, shown] : rows)
        EXPECT_EQ(redactUrl(given), shown) << given;
}

// What the URL parser and libcurl could read as different hosts never passes.
TEST(Urls, ALimitedRunFetchesOnlyWhatItWasGiven)
{
    RemoteOptions options;
    options.limited = true;
    options.allowedHosts = {"Images.Example", "cache.example:8080", "[::1]:9000"};
    options.allowedBuckets = {"scans"};
    const std::pair<const char *, bool> rows[] = {
        {"http://images.example/a.tif", true},
        {"https://IMAGES.example:443/a.tif", true},     // the scheme's default port, written out
        {"http://images.example:8080/a.tif", false},    // a name alone allows its default port only
        {"http://cache.example:8080/a.tif", true},
        {"http://cache.example/a.tif", false},
        {"http://[::1]:9000/a.tif", true},
        {"http://u:p@images.example/a.tif", true},
        {"http://images.example@elsewhere.example/a.tif", false},
        {"http://images.example\\@elsewhere.example/a.tif", false},
        {"http://images.example./a.tif", false},
        {"http://images.example%2f/a.tif", false},
        {"http://images.example:/a.tif", false},
        {"http://cache.example:65536/a.tif", false},
        {"s3://scans/2026/", true},
        {"s3://Scans/2026/", false},
        {"s3://other/a.tif", false},
    };
    std::string why;
    for (const auto &[input, allowed] : rows) {
        EXPECT_EQ(remoteInputAllowed(input, options, why), allowed) << input << ": " << why;
    }
    options.limited = false;
    EXPECT_TRUE(remoteInputAllowed("http://elsewhere.example/a.tif", options, why));
}

TEST(Urls, ParsedByScheme)
{
    struct Row {
        const char *text;
        bool ok;
        UrlScheme scheme;
        const char *bucket, *key;
        bool prefix;
        const char *why;
    } rows[] = {
        {"s3://bucket/dir/a.tif", true, UrlScheme::S3, "bucket", "dir/a.tif", false, ""},
        {"S3://bucket/dir/", true, UrlScheme::S3, "bucket", "dir/", true, ""},
        {"s3://bucket", true, UrlScheme::S3, "bucket", "", true, ""},
        {"s3:///key", false, UrlScheme::S3, "", "", false, "not an S3 URL (s3://bucket/key)"},
        {"https://h/x.tif", true, UrlScheme::Https, "", "", false, ""},
        {"HTTP://h", true, UrlScheme::Http, "", "", false, ""},
        {"http://user@/x", false, UrlScheme::Http, "", "", false, "the URL names no host"},
        {"https://h/scan 1.tif", false, UrlScheme::Https, "", "", false, "the URL holds a space; write it as %20"},
        {"https://h/scan\t1.tif", false, UrlScheme::Https, "", "", false,
         "the URL holds a control character (byte 0x09); write it as %09"},
    };
    for (const Row &row : rows) {
        RemoteUrl url;
        std::string why;
        ASSERT_EQ(parseRemoteUrl(row.text, url, why), row.ok) << row.text;
        EXPECT_EQ(why, row.why) << row.text;
        if (!row.ok)
            continue;
        EXPECT_EQ(url.scheme, row.scheme) << row.text;
        EXPECT_EQ(url.bucket, row.bucket) << row.text;
        EXPECT_EQ(url.key, row.key) << row.text;
        EXPECT_EQ(url.prefix, row.prefix) << row.text;
    }
    std::string decoded;
    EXPECT_TRUE(percentDecode("a+b%2Bc%2F%C3%A9", decoded, true));
    EXPECT_EQ(decoded, "a b+c/\xC3\xA9");
    EXPECT_FALSE(percentDecode("bad%2", decoded, true));
    EXPECT_EQ(percentEncode("a b/é~", true), "a%20b/%C3%A9~");
}

AwsSources fakeSources(std::map<std::string, std::string> variables, std::map<std::string, std::string> files)
{
    AwsSources sources;
    auto vars = std::make_shared<std::map<std::string, std::string>>(std::move(variables));
    sources.variable = [vars](const char *name) {
        const auto found = vars->find(name);
        return found != vars->end() ? found->second : std::string();
    };
    sources.readFile = [files](const std::string &path, std::string &contents) {
        const auto found = files.find(path);
        if (found == files.end())
            return false;
        contents = found->second;
        return true;
    };
    return sources;
}

TEST(Credentials, TakenFromTheUsualPlacesInOrder)
{
    const std::map<std::string, std::string> files = {
        {"/home/u/.aws/credentials", "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n"
                                     "[work]\naws_access_key_id=WORKKEY\naws_secret_access_key=worksecret\n"
                                     "aws_session_token = worktoken\n"},
        {"/home/u/.aws/config", "[default]\nregion = eu-north-1\n[profile work]\nregion=ap-east-1\n"
                                "endpoint_url = http://store.local:9000/\ns3 =\n  addressing_style = path\n"
                                "[profile keys]\naws_access_key_id = CFGKEY\naws_secret_access_key = cfgsecret\n"},
    };
    struct Row {
        const char *name;
        std::map<std::string, std::string> variables;
        bool noSign;
        const char *id, *token, *region, *endpoint;
        const char *problem; // how it begins; empty: none
    } rows[] = {
        {"environment first", {{"HOME", "/home/u"}, {"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "s"},
                               {"AWS_SESSION_TOKEN", "t"}, {"AWS_PROFILE", "work"}}, false, "ENVKEY", "t", "ap-east-1",
         "http://store.local:9000", ""},
        {"default profile", {{"HOME", "/home/u"}}, false, "FILEKEY", "", "eu-north-1", "", ""},
        {"named profile", {{"HOME", "/home/u"}, {"AWS_PROFILE", "work"}, {"AWS_DEFAULT_REGION", "sa-east-1"}}, false,
         "WORKKEY", "worktoken", "sa-east-1", "http://store.local:9000", ""},
        {"keys in the config file", {{"HOME", "/home/u"}, {"AWS_PROFILE", "keys"}}, false, "CFGKEY", "", "us-east-1",
         "", ""},
        {"region and endpoint variables win", {{"HOME", "/home/u"}, {"AWS_REGION", "r1"}, {"AWS_DEFAULT_REGION", "r2"},
                                               {"AWS_ENDPOINT_URL", "http://a:1"}, {"AWS_ENDPOINT_URL_S3", "http://b:2/"}},
         false, "FILEKEY", "", "r1", "http://b:2", ""},
        {"files named by variables", {{"AWS_SHARED_CREDENTIALS_FILE", "/home/u/.aws/credentials"}, {"AWS_PROFILE", "work"}},
         false, "WORKKEY", "worktoken", "us-east-1", "", ""},
        {"nothing found", {{"HOME", "/nowhere"}}, false, "", "", "us-east-1", "",
         "no AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"},
        {"a profile in neither file", {{"HOME", "/home/u"}, {"AWS_PROFILE", "nosuch"}}, false, "", "", "us-east-1", "",
         "no AWS credentials: the profile \"nosuch\" (AWS_PROFILE) is in neither ~/.aws/credentials nor ~/.aws/config"},
        {"unsigned", {{"HOME", "/nowhere"}}, true, "", "", "us-east-1", "", ""},
        {"unsigned by variable", {{"HOME", "/home/u"}, {"AWS_NO_SIGN_REQUEST", "yes"}}, false, "", "", "eu-north-1",
         "", ""},
    };
    for (const Row &row : rows) {
        const S3Settings s = resolveS3Settings(fakeSources(row.variables, files), row.noSign);
        EXPECT_EQ(s.credentials.accessKeyId, row.id) << row.name;
        EXPECT_EQ(s.credentials.sessionToken, row.token) << row.name;
        EXPECT_EQ(s.region, row.region) << row.name;
        EXPECT_EQ(s.endpoint, row.endpoint) << row.name;
        EXPECT_EQ(s.problem.substr(0, std::strlen(row.problem)), row.problem) << row.name;
        EXPECT_EQ(s.problem.empty(), *row.problem == '\0') << row.name;
        EXPECT_EQ(s.sign, !row.noSign && !row.variables.count("AWS_NO_SIGN_REQUEST")) << row.name;
    }
}

TEST(Credentials, BucketsAddressedByEndpoint)
{
    S3Settings aws;
    aws.region = "eu-west-1";
    S3Location at = locateBucket(aws, "photos");
    EXPECT_EQ(at.base, "https://photos.s3.eu-west-1.amazonaws.com/");
    EXPECT_EQ(at.pathPrefix, "/");
    at = locateBucket(aws, "my.dotted.bucket");
    EXPECT_EQ(at.base, "https://s3.eu-west-1.amazonaws.com/my.dotted.bucket/");
    EXPECT_EQ(at.host, "s3.eu-west-1.amazonaws.com");
    S3Settings store;
    store.endpoint = "http://127.0.0.1:9000";
    at = locateBucket(store, "photos");
    EXPECT_EQ(at.base, "http://127.0.0.1:9000/photos/");
    EXPECT_EQ(at.host, "127.0.0.1:9000");
    store.endpoint = "https://store.example:443";
    EXPECT_EQ(locateBucket(store, "b").host, "store.example");
}

TEST(Listing, PagesParsedAsTheyCome)
{
    const std::string page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<Name>b</Name><Prefix>a%2F</Prefix><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>"
        "<Contents><Key>a/one+two.tif</Key><Size>123</Size></Contents>"
        "<Contents><Key>a/%C3%A9%2B%26.tif</Key><Size>9</Size></Contents>"
        "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>"
        "</ListBucketResult>";
    ListingParser parser;
    // Byte by byte: expat may be handed any cut of the body.
    for (size_t i = 0; i < page.size(); ++i)
        ASSERT_TRUE(parser.feed(page.data() + i, 1, false));
    ASSERT_TRUE(parser.feed("", 0, true));
    ASSERT_EQ(parser.entries.size(), 2u);
    EXPECT_EQ(parser.entries[0].key, "a/one two.tif");
    EXPECT_EQ(parser.entries[0].size, 123u);
    EXPECT_EQ(parser.entries[1].key, "a/\xC3\xA9+&.tif");
    EXPECT_TRUE(parser.truncated);
    EXPECT_EQ(parser.nextToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

    ListingParser error;
    const std::string denied = "<Error><Code>AccessDenied</Code><Message>no</Message></Error>";
    EXPECT_TRUE(error.feed(denied.data(), denied.size(), true));
    EXPECT_EQ(error.errorCode, "AccessDenied");
    ListingParser broken;
    EXPECT_FALSE(broken.feed("<ListBucketResult><Contents>", 28, true));

    const auto query = listObjectsQuery("a b/", "x/y+z=");
    EXPECT_EQ(query.back().second, "x%2Fy%2Bz%3D");
    EXPECT_EQ(query[3].second, "a%20b%2F");
}

TEST(ResponseFields, ParsedStrictly)
{
    ContentRange r;
    EXPECT_TRUE(parseContentRange("bytes 0-65535/104857600", r));
    EXPECT_EQ(r.last, 65535u);
    EXPECT_EQ(r.total, 104857600u);
    EXPECT_TRUE(parseContentRange("bytes */0", r));
    EXPECT_TRUE(r.unsatisfied);
    for (const char *bad : {"bytes 0-9/*", "bytes 5-4/10", "bytes 0-10/10", "items 0-1/2", "bytes 0-1/2x", ""})
        EXPECT_FALSE(parseContentRange(bad, r)) << bad;
    EXPECT_EQ(parseRetryAfter("3", 0), 3.0);
    EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT", 784111770), 7.0);
    EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:49:37 GMT", 784111790), 0.0);
    EXPECT_EQ(parseRetryAfter("soon", 0), -1.0);
}

TEST(Windows, PlannedAroundTheMissAndMerged)
{
    RemoteDocument doc;
    doc.size = 100 << 20;
    doc.addWindow(0, std::vector<char>(kFirstWindowBytes, 'a'));
    struct Row {
        uint64_t offset, length, start, size;
    } rows[] = {
        {(100 << 20) - 2000, 2, (100 << 20) - 16384, 16384}, // an IFD near the end: the last 16 KiB
        {50 << 20, 2, (50 << 20) - 8191, 16384},             // in the middle: centred
        {70000, 12, 65536, 70000 - 8186 + 16384 - 65536},   // just past the first: not its bytes again
        {10 << 20, 40000, 10 << 20, 40000},                  // larger than a window: exactly
    };
    for (const Row &row : rows) {
        const WindowPlan plan = planWindow(doc, row.offset, row.length);
        EXPECT_EQ(plan.start, row.start) << row.offset;
        EXPECT_EQ(plan.length, row.size) << row.offset;
    }
    doc.misses = 8;
    EXPECT_EQ(planWindow(doc, 50 << 20, 2).length, 65536u);

    doc.addWindow(65536, std::vector<char>(100, 'b'));
    doc.addWindow(200000, std::vector<char>(10, 'c'));
    doc.addWindow(199995, std::vector<char>(10, 'd'));
    ASSERT_EQ(doc.windows.size(), 2u);
    EXPECT_EQ(doc.windows[0].bytes.size(), 65636u);
    EXPECT_EQ(doc.windows[1].start, 199995u);
    EXPECT_EQ(std::string(doc.windows[1].bytes.begin(), doc.windows[1].bytes.end()), "ddddddddddccccc");

    RemoteStream stream;
    stream.open(doc);
    char buffer[16];
    InputStream *s = stream.stream();
    s->streamSeek(s, 65630, 0);
    EXPECT_EQ(s->streamRead(s, buffer, 6), 6u);             // the end of the merged window
    EXPECT_EQ(s->streamRead(s, buffer, 1), 0u);             // past it: a miss
    EXPECT_TRUE(stream.missed());
    EXPECT_EQ(stream.missOffset(), 65636u);
    s->streamSeek(s, 0, 0);
    EXPECT_EQ(s->streamRead(s, buffer, 4), 0u);             // after a miss, nothing more
    doc.size = 200003;
    stream.open(doc);
    s->streamSeek(s, 200000, 0);
    EXPECT_EQ(s->streamRead(s, buffer, 16), 3u);            // the end of the file is no miss
    EXPECT_FALSE(stream.missed());
}

} // namespace
