/*
 * Checks the context store against files in a temporary folder, placed where MetaPath says and
 * read back through GetMetadata. One test lets the real docker CLI write the context, which ties
 * the digest and folder layout to Docker's own; the others write meta.json by hand to reach
 * duplicates, odd letter case and wrong types. Error texts are compared whole, so a change of
 * wording in the decoder must be made here too.
 */
#include "server/context.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "server/test_util.h"

namespace ravlin::server {
namespace {

// Zero only when the shell finds docker and it knows the context command; the output is dropped.
bool HaveDockerCli() { return std::system("docker context --help >/dev/null 2>&1") == 0; }

TEST(ContextStore, DigestIsLowerCaseSha256) {
  EXPECT_EQ(detail::ContextDigest("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // MetaPath only builds text, so /cfg need not exist.
  ContextStore store("/cfg");
  EXPECT_EQ(store.MetaPath("abc"),
            "/cfg/contexts/meta/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad/"
            "meta.json");
}

TEST(ContextStore, ReadsContextsWrittenByTheDockerCli) {
  if (!HaveDockerCli()) GTEST_SKIP() << "no docker CLI on PATH to write contexts with";
  TempDir dir;
  // The variable is set for this one command, which keeps the CLI away from the user's own
  // configuration folder.
  std::string cmd = "DOCKER_CONFIG=" + dir.Path() +
                    " docker context create srv-one --docker host=ssh://deploy@server.test:2222"
                    " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ContextStore store(dir.Path());
  // Checked before reading, so a digest or layout that differs from the CLI's shows up here, not
  // as a context that is not found.
  ASSERT_TRUE(std::filesystem::exists(store.MetaPath("srv-one")));
  auto meta = store.GetMetadata("srv-one");
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->name, "srv-one");
  ASSERT_TRUE(meta->endpoints.at("docker").has_value());
  EXPECT_EQ(meta->endpoints.at("docker")->host, "ssh://deploy@server.test:2222");
}

TEST(ContextStore, MemberNamesInAnyCase) {
  TempDir dir;
  ContextStore store(dir.Path());
  WriteFile(store.MetaPath("c"),
            R"({"name":"c","METADATA":{"Description":"d","n":1},)"
            R"("endpoints":{"docker":{"host":"ssh://a","HOST":"ssh://b","skiptlsverify":true},)"
            R"("Docker":{"Host":"ssh://other"}}})");
  auto meta = store.GetMetadata("c");
  ASSERT_TRUE(meta) << meta.error().Text();
  EXPECT_EQ(meta->name, "c");
  // The endpoint's own name is a key, matched exactly; the last of two "Host" members counts.
  EXPECT_EQ(meta->endpoints.at("docker")->host, "ssh://b");
  // "Docker" is listed as an endpoint, but its Host is not read.
  EXPECT_FALSE(meta->endpoints.at("Docker").has_value());
}

TEST(ContextStore, MissingAndMalformedContexts) {
  TempDir dir;
  ContextStore store(dir.Path());
  EXPECT_EQ(store.GetMetadata("nope").error().Text(), "context \"nope\": not found");
  struct Case {
    std::string text;
    std::string why;
  };
  // The first text is 49 characters long, so its missing quote is noticed at column 50. In the
  // case with two Endpoints, the later empty one discards the bad Host, and Name is what fails.
  // With two "docker" members the last one counts, so its Host of 2 is refused although the first
  // was a text. The 65 arrays inside the top object go past the limit of 64.
  const std::vector<Case> cases = {
      {R"({"Name":"m","Endpoints":{"docker":{"Host":"ssh://)",
       "[json.exception.parse_error.101] parse error at line 1, column 50: syntax error while "
       "parsing value - invalid string: missing closing quote; last read: '\"ssh://'"},
      {"[]", "not a JSON object"},
      {R"({"Name":5})", "\"Name\" is not a text"},
      {R"({"Endpoints":[]})", "\"Endpoints\" is not an object"},
      {R"({"Metadata":"x"})", "\"Metadata\" is not an object"},
      {R"({"metadata":["d"]})", "\"Metadata\" is not an object"},
      {R"({"Endpoints":{"docker":{"Host":22}}})", "\"Host\" is not a text"},
      {R"({"Endpoints":{"docker":{"SkipTLSVerify":"no"}}})", "\"SkipTLSVerify\" is not a flag"},
      {R"({"Endpoints":{"docker":{"skiptlsverify":1}}})", "\"SkipTLSVerify\" is not a flag"},
      // Checked in the order of the document's members, after it is read whole.
      {R"({"Endpoints":{"docker":{"Host":1}},"Name":2,"Endpoints":{}})", "\"Name\" is not a text"},
      {R"({"Name":"m","Metadata":{"x":[[[1]]]},"Endpoints":{"docker":{"Host":"h"},"docker":{"Host":2}}})",
       "\"Host\" is not a text"},
      {R"({"Metadata":)" + std::string(65, '[') + std::string(65, ']') + "}",
       "nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case overwrites the same context, so the path in the expected message stays the same.
    WriteFile(store.MetaPath("m"), c.text);
    auto meta = store.GetMetadata("m");
    ASSERT_FALSE(meta);
    EXPECT_EQ(meta.error().Text(), "parsing " + store.MetaPath("m") + ": " + c.why);
  }
}

// None of these is an error: the context is read, only without a docker record.
TEST(ContextStore, EndpointsThatAreNotDockerRecords) {
  TempDir dir;
  ContextStore store(dir.Path());
  for (std::string endpoints : {R"({})", R"({"docker":null})", R"({"docker":"ssh://a"})",
                                R"({"kubernetes":{"Host":"x"}})"}) {
    SCOPED_TRACE(endpoints);
    WriteFile(store.MetaPath("e"), R"({"Name":"e","Endpoints":)" + endpoints + "}");
    auto meta = store.GetMetadata("e");
    ASSERT_TRUE(meta) << meta.error().Text();
    auto it = meta->endpoints.find("docker");
    // Both outcomes occur: {} and the kubernetes case have no "docker" key, while null and a plain
    // text leave the key with an empty record.
    EXPECT_TRUE(it == meta->endpoints.end() || !it->second.has_value());
  }
}

}  // namespace
}  // namespace ravlin::server
